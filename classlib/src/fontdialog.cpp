/*
 * Wraps the system font chooser: the constructor fills the CHOOSEFONTW block and a LOGFONTW kept
 * in the same object, and DoModal shows the dialog on them.
 */
#include "classlib/fontdialog.h"

const CRuntimeClass CFontDialog::classCFontDialog = {"CFontDialog", sizeof(CFontDialog), nullptr};
const CRuntimeClass* CFontDialog::GetRuntimeClass() const { return &classCFontDialog; }

CFontDialog::CFontDialog(const LOGFONTW* lplfInitial, DWORD dwFlags, HDC hdcPrinter, HWND hParent) {
    ZeroMemory(&m_cf, sizeof m_cf);
    ZeroMemory(&m_lf, sizeof m_lf);
    m_cf.lStructSize = sizeof m_cf;
    m_cf.hwndOwner = hParent;
    m_cf.hDC = hdcPrinter;
    m_cf.lpLogFont = &m_lf;
    m_cf.Flags = dwFlags;
    if (lplfInitial) {
        m_lf = *lplfInitial;
        m_lf.lfFaceName[LF_FACESIZE - 1] = L'\0';   // the caller's copy may lack its terminator
        m_cf.Flags |= CF_INITTOLOGFONTSTRUCT;
    }
    // The dialog ignores hDC unless a printer flag is set, so passing a printer DC switches it on.
    if (hdcPrinter) m_cf.Flags |= CF_PRINTERFONTS;
}

INT_PTR CFontDialog::DoModal() {
    m_cf.lStructSize = sizeof m_cf;
    m_cf.lpLogFont = &m_lf;   // the object may have been copied into place
    // A dialog that fails to open also comes back as IDCANCEL.
    return ::ChooseFontW(&m_cf) ? IDOK : IDCANCEL;
}
