// The host's common dialogs: open, save, folder and font, and the file
// dialog class every dialog of the library shares.
#include "dialogs.h"

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "classlib/filefind.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "savetarget.h"

namespace kb {

// Runs modal dialogs for the host and hands back their results. The open and save exports pass
// their flags to RunFileDialog, which shows a CFileDlg over its own name buffer; the folder export
// uses the shell's folder browser with BrowseFolderCallback, and the font export fills a packed
// record. File and folder dialogs both come forward through BringToFrontOfForeground. The flag
// below is shared by file dialogs: the focus subclass sets it when the window is first shown and
// clears it at destruction, so the next dialog gets its focus messages too.
BYTE g_bFileDlgFocusPosted = 0;

CLASSLIB_IMPLEMENT_RUNTIME_CLASS(CFileDlg, CFileDialog)

namespace {
// Windows identifies a subclass by procedure and id together, so installing and removing must both
// use this value.
constexpr UINT_PTR kFocusSubclassId = 42;
}

CFileDlg::CFileDlg(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags,
                   LPCWSTR lpszFilter, HWND pParentWnd)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd, 0, TRUE) {}

CFileDlg::~CFileDlg() = default;

void BringToFrontOfForeground(HWND wnd) {
    HWND fg = ::GetForegroundWindow();
    if (!fg || fg == wnd) return;
    DWORD fgThread = ::GetWindowThreadProcessId(fg, nullptr);
    DWORD self = ::GetCurrentThreadId();
    // A window of another thread keeps the foreground from us unless we
    // share its input for the moment it takes to come to the top.
    if (fgThread == self || !::AttachThreadInput(self, fgThread, TRUE)) return;
    ::BringWindowToTop(wnd);
    ::AttachThreadInput(self, fgThread, FALSE);
}

int CFileDlg::OnCreate(LPCREATESTRUCTW lpCreateStruct) {
    if (CFileDialog::OnCreate(lpCreateStruct) == -1) return -1;
    BringToFrontOfForeground(m_hWnd);
    return 0;
}

void CFileDlg::OnFolderChange() {
    // Folder changes can arrive many times for one dialog; the flag keeps the subclass to a single
    // installation. A failed attempt leaves it 0, so the next folder change tries again.
    if (!m_bSubclassed) {
        IUnknown* dialog = nullptr;
        if (IsOpenDialog())
            dialog = GetIFileOpenDialog();
        else
            dialog = GetIFileSaveDialog();
        // The dialog object gives no window handle itself, so it is asked for IOleWindow. Both
        // interface references are released here, whether or not a window was found.
        if (dialog) {
            HWND wnd = nullptr;
            IOleWindow* ole = nullptr;
            if (SUCCEEDED(dialog->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole))) && ole) {
                ole->GetWindow(&wnd);
                ole->Release();
            }
            // The address of m_bSubclassed travels as the subclass's reference data, so this
            // object must outlive the window. RunFileDialog keeps to that by holding the dialog as
            // a local across DoModal.
            if (wnd && ::SetWindowSubclass(wnd, FileDlgFocusSubclassProc, kFocusSubclassId,
                                           reinterpret_cast<DWORD_PTR>(&m_bSubclassed)))
                m_bSubclassed = 1;
            dialog->Release();
        }
    }
    CFileDialog::OnFolderChange();
}

LRESULT CALLBACK FileDlgFocusSubclassProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    if (msg == WM_WINDOWPOSCHANGED) {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        // Position changes also arrive for moves and resizes; only one that shows the window
        // counts, and only the first, or the focus would be disturbed while the user works.
        if (pos && (pos->flags & SWP_SHOWWINDOW) && !g_bFileDlgFocusPosted) {
            g_bFileDlgFocusPosted = 1;
            // Forward and back again: the focus lands in the dialog, on the
            // control that had it.
            ::PostMessageW(wnd, WM_NEXTDLGCTL, 0, 0);
            ::PostMessageW(wnd, WM_NEXTDLGCTL, 1, 0);
        }
    } else if (msg == WM_NCDESTROY) {
        g_bFileDlgFocusPosted = 0;
        // Writes through the pointer OnFolderChange supplied, marking the dialog object as no
        // longer subclassed.
        if (ref) *reinterpret_cast<BYTE*>(ref) = 0;
        ::RemoveWindowSubclass(wnd, FileDlgFocusSubclassProc, kFocusSubclassId);
    }
    return ::DefSubclassProc(wnd, msg, wp, lp);
}

// The browser accepts the expand and select messages once it reports BFFM_INITIALIZED, so the
// start folder is set here and not before the call. `data` is the lParam of the BROWSEINFOW: the
// folder's path, or 0 for no preference.
int CALLBACK BrowseFolderCallback(HWND wnd, UINT msg, LPARAM, LPARAM data) {
    if (msg != BFFM_INITIALIZED) return 0;
    BringToFrontOfForeground(wnd);
    if (data) {
        ::SendMessageW(wnd, BFFM_SETEXPANDED, TRUE, data);
        ::SendMessageW(wnd, BFFM_SETSELECTIONW, TRUE, data);
    }
    return 0;
}

int WeightFromCode(int code) { return code == 0 ? FW_NORMAL : code == 1 ? FW_BOLD : code; }
// Not a full inverse of WeightFromCode: a weight of 0 gives code 0, which reads back as 400. Other
// weights such as 600 pass through both ways.
int CodeFromWeight(int weight) { return weight == FW_NORMAL ? 0 : weight == FW_BOLD ? 1 : weight; }

FontDialogRecord MakeFontDialogRecord(const LOGFONTW& font, int tenths, COLORREF colour) {
    // Zeroing the whole record also clears the padding and terminates the face name, since at most
    // 31 characters are copied into its 33.
    FontDialogRecord r{};
    size_t n = std::min<size_t>(wcsnlen(font.lfFaceName, LF_FACESIZE), LF_FACESIZE - 1);
    wmemcpy(r.faceName, font.lfFaceName, n);
    // Whole points only, the fraction dropped: 105 tenths become 10.
    r.pointSize = tenths / 10;
    r.weightCode = CodeFromWeight(font.lfWeight);
    r.italic = font.lfItalic ? 1 : 0;
    r.underline = font.lfUnderline ? 1 : 0;
    r.strikeOut = font.lfStrikeOut ? 1 : 0;
    r.colour = colour;
    return r;
}

LOGFONTW MakeInitialFont(const wchar_t* face, int pointSize, int weightCode, bool italic, bool underline,
                         bool strikeOut) {
    LOGFONTW lf{};
    if (face) {
        // A description holds 31 characters and the terminator; no longer
        // face name can name an installed font.
        size_t n = std::min<size_t>(wcslen(face), LF_FACESIZE - 1);
        wmemcpy(lf.lfFaceName, face, n);
    }
    int ppi = 96;
    if (HDC dc = ::GetDC(nullptr)) {
        ppi = ::GetDeviceCaps(dc, LOGPIXELSY);
        ::ReleaseDC(nullptr, dc);
    }
    // A negative height asks for character height without the internal leading, which is what
    // point sizes measure. 12 points at 96 pixels per inch give 12 * 96 / 72 = 16, stored as -16.
    lf.lfHeight = -::MulDiv(pointSize, ppi, 72);
    lf.lfWeight = WeightFromCode(weightCode);
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfStrikeOut = strikeOut ? 1 : 0;
    return lf;
}

namespace {

bool Given(const wchar_t* text) { return text && *text; }

// The open and save exports share everything but their flags.
wchar_t* RunFileDialog(bool open, DWORD flags, const wchar_t* filter, const wchar_t* initialFolder,
                       const wchar_t* initialName, const wchar_t* title, HWND owner) {
    // The name goes into the dialog's fixed buffer with its terminator; a
    // longer one is refused rather than cut into another file's name.
    if (Given(initialName) && wcslen(initialName) >= kDialogFileNameChars) return nullptr;
    RestoreOwnerWindow(owner);
    CFileDlg dlg(open ? TRUE : FALSE, nullptr, nullptr, flags, Given(filter) ? filter : nullptr, owner);
    // The dialog writes its answer into this buffer, so it must stay alive until the paths have
    // been read. The zero fill makes an absent name an empty one and terminates a copied one.
    std::vector<wchar_t> fileName(kDialogFileNameChars, L'\0');
    if (Given(initialName)) wmemcpy(fileName.data(), initialName, wcslen(initialName));
    dlg.m_ofn.lpstrFile = fileName.data();
    dlg.m_ofn.nMaxFile = static_cast<DWORD>(fileName.size());
    if (Given(initialFolder)) dlg.m_ofn.lpstrInitialDir = initialFolder;
    if (Given(title)) dlg.m_ofn.lpstrTitle = title;
    if (dlg.DoModal() != IDOK) return nullptr;
    std::wstring result;
    // Several paths are joined as "C:\a.txt|C:\b.txt"; '|' cannot occur in a Windows file name, so
    // the host can split on it.
    if (flags & OFN_ALLOWMULTISELECT) {
        for (const CString& p : dlg.GetPathNames()) {
            if (!result.empty()) result += L'|';
            result += p.str();
        }
    } else {
        result = dlg.GetPathName().str();
    }
    return ReturnWideText(result);
}

}  // namespace

std::wstring ListFolderFiles(const std::wstring& folder) {
    std::wstring base = folder;
    // A drive root ends in its backslash already.
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    CFileFind ff;
    bool more = ff.FindFile((base + L"\\*.*").c_str());
    std::wstring out;
    while (more) {
        // The entry's details are read after this call even when it returns false: false means no
        // further entry follows, and the current one still counts. Testing `more` before using the
        // entry would lose the last file.
        more = ff.FindNextFile();
        if (ff.IsDirectory()) continue;
        if (!out.empty()) out += L'|';
        out += base + L"\\" + ff.GetFileName().str();
    }
    return out;
}

}  // namespace kb

using namespace kb;

KB_API wchar_t* tvr_showfileopendialog(const wchar_t* filter, const wchar_t* initialFolder,
                                       const wchar_t* initialName, const wchar_t* title, bool multiSelect,
                                       HWND owner) {
    return Guarded<wchar_t*>(nullptr, [&] {
        // The multi-select flag does double duty: RunFileDialog also reads it to choose between
        // one path and a joined list.
        DWORD flags = OFN_FILEMUSTEXIST | OFN_LONGNAMES | (multiSelect ? OFN_ALLOWMULTISELECT : 0);
        return RunFileDialog(true, flags, filter, initialFolder, initialName, title, owner);
    });
}

KB_API wchar_t* tvr_showfilesavedialog(const wchar_t* filter, const wchar_t* initialFolder,
                                       const wchar_t* initialName, const wchar_t* title, bool overwritePrompt,
                                       HWND owner) {
    return Guarded<wchar_t*>(nullptr, [&] {
        DWORD flags = OFN_HIDEREADONLY | (overwritePrompt ? OFN_OVERWRITEPROMPT : 0);
        return RunFileDialog(false, flags, filter, initialFolder, initialName, title, owner);
    });
}

KB_API wchar_t* tvr_showdirectorydialog(const wchar_t* initialFolder, const wchar_t* title, bool listFiles,
                                        HWND owner) {
    return Guarded<wchar_t*>(nullptr, [&] {
        RestoreOwnerWindow(owner);
        HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        wchar_t displayName[MAX_PATH] = {};
        BROWSEINFOW bi{};
        bi.hwndOwner = owner;
        bi.pszDisplayName = displayName;
        bi.lpszTitle = Given(title) ? title : nullptr;
        bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NONEWFOLDERBUTTON;
        bi.lpfn = BrowseFolderCallback;
        bi.lParam = Given(initialFolder) ? reinterpret_cast<LPARAM>(initialFolder) : 0;
        PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&bi);
        wchar_t path[MAX_PATH] = {};
        if (item) {
            if (!::SHGetPathFromIDListEx(item, path, MAX_PATH, GPFIDL_DEFAULT)) path[0] = L'\0';   // bounded by the buffer
            ::CoTaskMemFree(item);
        }
        if (SUCCEEDED(com)) ::CoUninitialize();
        std::wstring result;
        if (path[0] && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            result = listFiles ? ListFolderFiles(path) : std::wstring(path);
        return ReturnWideText(result);
    });
}

KB_API void* tvr_showfontdialog(HWND owner, const wchar_t* faceName, int pointSize, int weightCode, bool italic,
                                bool underline, bool strikeOut, COLORREF colour) {
    return Guarded<void*>(nullptr, [&]() -> void* {
        LOGFONTW lf = MakeInitialFont(faceName, pointSize, weightCode, italic, underline, strikeOut);
        CFontDialog dlg(&lf, CF_SCREENFONTS | CF_EFFECTS, nullptr, owner);
        dlg.m_cf.rgbColors = colour;
        if (dlg.DoModal() != IDOK) return nullptr;
        FontDialogRecord r = MakeFontDialogRecord(dlg.GetLogFont(), dlg.GetSize(), dlg.GetColor());
        // The record is copied into a returned block because the local one ends with this call. If
        // allocation fails, the host gets null, the same answer as for a cancelled dialog.
        void* block = AllocReturnedBlock(sizeof r);
        if (block) memcpy(block, &r, sizeof r);
        return block;
    });
}
