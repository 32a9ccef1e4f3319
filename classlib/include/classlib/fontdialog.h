// CFontDialog: the font dialog of the class-library layer (the common font
// dialog), started from an initial font description and colour.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include "classlib/cstring.h"
#include "classlib/runtimeclass.h"

class CFontDialog {
public:
    static const CRuntimeClass classCFontDialog;
    virtual const CRuntimeClass* GetRuntimeClass() const;

    // lplfInitial (may be NULL) is copied and shown first; set m_cf.rgbColors
    // before DoModal for the initial colour of CF_EFFECTS.
    explicit CFontDialog(const LOGFONTW* lplfInitial = nullptr, DWORD dwFlags = CF_EFFECTS | CF_SCREENFONTS,
                         HDC hdcPrinter = nullptr, HWND hParent = nullptr);
    virtual ~CFontDialog() = default;
    CFontDialog(const CFontDialog&) = delete;
    CFontDialog& operator=(const CFontDialog&) = delete;

    // Modal on the calling thread: IDOK or IDCANCEL.
    virtual INT_PTR DoModal();

    // The chosen font, valid after IDOK.
    CString GetFaceName() const { return CString(m_lf.lfFaceName); }
    int GetSize() const { return m_cf.iPointSize; }   // tenths of a point
    COLORREF GetColor() const { return m_cf.rgbColors; }
    int GetWeight() const { return m_lf.lfWeight; }
    bool IsItalic() const { return m_lf.lfItalic != 0; }
    bool IsUnderline() const { return m_lf.lfUnderline != 0; }
    bool IsStrikeOut() const { return m_lf.lfStrikeOut != 0; }
    const LOGFONTW& GetLogFont() const { return m_lf; }

    CHOOSEFONTW m_cf;

private:
    LOGFONTW m_lf;
};
