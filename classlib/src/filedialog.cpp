#include "classlib/filedialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

const CRuntimeClass CFileDialog::classCFileDialog = {"CFileDialog", sizeof(CFileDialog), nullptr};
const CRuntimeClass* CFileDialog::GetRuntimeClass() const { return &classCFileDialog; }

namespace {

// The dialog's default extension is given with or without its dot; both
// dialog styles want it without.
CString WithoutLeadingDot(LPCWSTR ext) {
    if (!ext) return CString();
    while (*ext == L'.') ++ext;
    return CString(ext);
}

// COM for the shell's dialog on the calling thread, for the call only; a
// thread already in another apartment keeps it.
class ComForCall {
public:
    ComForCall() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComForCall() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }

private:
    HRESULT m_hr;
};

CString DisplayPath(IShellItem* item) {
    CString out;
    PWSTR name = nullptr;
    if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
        out = name;
        ::CoTaskMemFree(name);
    }
    return out;
}

// Copies text into a caller's buffer of cap characters, cut to fit.
void CopyBounded(wchar_t* buf, DWORD cap, const wchar_t* text) {
    if (!buf || cap == 0) return;
    size_t n = std::min<size_t>(wcslen(text), cap - 1);
    wmemcpy(buf, text, n);
    buf[n] = L'\0';
}

}  // namespace

// The events sink of the Vista-style dialog: forwards the folder change to
// the dialog object. It lives on the stack for one run.
class CFileDialog::Events : public IFileDialogEvents {
public:
    explicit Events(CFileDialog& owner) : m_owner(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFileDialogEvents)) {
            *out = static_cast<IFileDialogEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog*) override {
        m_owner.OnFolderChange();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override {
        return E_NOTIMPL;
    }

private:
    CFileDialog& m_owner;
    ULONG m_refs = 1;
};

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags,
                         LPCWSTR lpszFilter, HWND hParent, DWORD, BOOL bVistaStyle)
    : m_bOpenFileDialog(bOpenFileDialog != FALSE),
      m_bVistaStyle(bVistaStyle != FALSE),
      m_strDefExt(WithoutLeadingDot(lpszDefExt)),
      m_fileBuffer(MAX_PATH, L'\0') {
    ZeroMemory(&m_ofn, sizeof m_ofn);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = hParent;
    m_ofn.Flags = dwFlags;
    m_ofn.lpstrFile = m_fileBuffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_fileBuffer.size());
    m_ofn.nFilterIndex = 1;
    if (lpszFileName) CopyBounded(m_ofn.lpstrFile, m_ofn.nMaxFile, lpszFileName);

    if (lpszFilter && *lpszFilter) {
        // "d|p|d|p||": the pairs up to the first empty piece.
        std::wstring f(lpszFilter), piece;
        std::vector<std::wstring> parts;
        for (wchar_t c : f) {
            if (c == L'|') {
                if (piece.empty()) break;
                parts.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        }
        if (!piece.empty()) parts.push_back(piece);
        if (parts.size() % 2) parts.pop_back();
        m_filterParts = parts;
        std::wstring classic;
        for (const auto& p : parts) {
            classic += p;
            classic += L'\0';
        }
        classic += L'\0';
        m_strFilter = CString(std::move(classic));
    }
}

CFileDialog::~CFileDialog() {
    if (m_pIFileDialog) m_pIFileDialog->Release();
}

void CFileDialog::OnFolderChange() {}

int CFileDialog::OnCreate(LPCREATESTRUCTW lpCreateStruct) {
    if (!m_createDefaultDone && m_hWnd) {
        m_createDefaultDone = true;
        m_createDefaultResult =
            ::DefSubclassProc(m_hWnd, WM_CREATE, m_pendingWParam, reinterpret_cast<LPARAM>(lpCreateStruct));
    }
    return m_createDefaultResult == -1 ? -1 : 0;
}

IFileOpenDialog* CFileDialog::GetIFileOpenDialog() {
    IFileOpenDialog* p = nullptr;
    if (m_pIFileDialog && m_bOpenFileDialog)
        m_pIFileDialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&p));
    return p;
}

IFileSaveDialog* CFileDialog::GetIFileSaveDialog() {
    IFileSaveDialog* p = nullptr;
    if (m_pIFileDialog && !m_bOpenFileDialog)
        m_pIFileDialog->QueryInterface(IID_IFileSaveDialog, reinterpret_cast<void**>(&p));
    return p;
}

CString CFileDialog::GetPathName() const { return m_results.empty() ? CString() : m_results.front(); }

INT_PTR CFileDialog::DoModal() {
    m_results.clear();
    ComForCall com;
    if (m_bVistaStyle) {
        bool unavailable = false;
        INT_PTR r = RunVista(unavailable);
        if (!unavailable) return r;
        m_bVistaStyle = false;   // no shell dialog here: the classic one serves
    }
    return RunClassic();
}

INT_PTR CFileDialog::RunVista(bool& unavailable) {
    IFileDialog* dlg = nullptr;
    HRESULT hr = ::CoCreateInstance(m_bOpenFileDialog ? CLSID_FileOpenDialog : CLSID_FileSaveDialog, nullptr,
                                    CLSCTX_INPROC_SERVER, IID_IFileDialog, reinterpret_cast<void**>(&dlg));
    if (FAILED(hr) || !dlg) {
        unavailable = true;
        return IDCANCEL;
    }
    m_pIFileDialog = dlg;

    struct FlagMap {
        DWORD ofn;
        FILEOPENDIALOGOPTIONS fos;
    };
    static const FlagMap kFlags[] = {
        {OFN_FILEMUSTEXIST, FOS_FILEMUSTEXIST},     {OFN_ALLOWMULTISELECT, FOS_ALLOWMULTISELECT},
        {OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT}, {OFN_PATHMUSTEXIST, FOS_PATHMUSTEXIST},
        {OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},         {OFN_CREATEPROMPT, FOS_CREATEPROMPT},
        {OFN_NOVALIDATE, FOS_NOVALIDATE},           {OFN_NODEREFERENCELINKS, FOS_NODEREFERENCELINKS},
    };
    FILEOPENDIALOGOPTIONS opts = 0;
    dlg->GetOptions(&opts);
    for (const auto& f : kFlags) {
        // Only what the caller asked for: the save dialog would otherwise
        // keep its own overwrite question.
        if (m_ofn.Flags & f.ofn)
            opts |= f.fos;
        else
            opts &= ~f.fos;
    }
    dlg->SetOptions(opts | FOS_FORCEFILESYSTEM);

    if (!m_filterParts.empty()) {
        std::vector<COMDLG_FILTERSPEC> specs;
        for (size_t i = 0; i + 1 < m_filterParts.size(); i += 2)
            specs.push_back({m_filterParts[i].c_str(), m_filterParts[i + 1].c_str()});
        dlg->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        UINT index = m_ofn.nFilterIndex ? m_ofn.nFilterIndex : 1;
        dlg->SetFileTypeIndex(std::min<UINT>(index, static_cast<UINT>(specs.size())));
    }
    if (!m_strDefExt.IsEmpty()) dlg->SetDefaultExtension(m_strDefExt);
    if (m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(::SHCreateItemFromParsingName(m_ofn.lpstrInitialDir, nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder))) && folder) {
            dlg->SetFolder(folder);
            folder->Release();
        }
    }
    if (m_ofn.lpstrTitle && *m_ofn.lpstrTitle) dlg->SetTitle(m_ofn.lpstrTitle);
    if (m_ofn.lpstrFile && *m_ofn.lpstrFile) dlg->SetFileName(m_ofn.lpstrFile);

    Events events(*this);
    DWORD cookie = 0;
    bool advised = SUCCEEDED(dlg->Advise(&events, &cookie));
    hr = dlg->Show(m_ofn.hwndOwner);
    if (advised) dlg->Unadvise(cookie);

    INT_PTR result = IDCANCEL;
    if (SUCCEEDED(hr)) {
        IFileOpenDialog* open = nullptr;
        if (m_bOpenFileDialog && (m_ofn.Flags & OFN_ALLOWMULTISELECT) &&
            SUCCEEDED(dlg->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&open))) && open) {
            IShellItemArray* items = nullptr;
            if (SUCCEEDED(open->GetResults(&items)) && items) {
                DWORD count = 0;
                items->GetCount(&count);
                for (DWORD i = 0; i < count; ++i) {
                    IShellItem* item = nullptr;
                    if (SUCCEEDED(items->GetItemAt(i, &item)) && item) {
                        CString p = DisplayPath(item);
                        if (!p.IsEmpty()) m_results.push_back(p);
                        item->Release();
                    }
                }
                items->Release();
            }
            open->Release();
        } else {
            IShellItem* item = nullptr;
            if (SUCCEEDED(dlg->GetResult(&item)) && item) {
                CString p = DisplayPath(item);
                if (!p.IsEmpty()) m_results.push_back(p);
                item->Release();
            }
        }
        UINT type = 0;
        if (SUCCEEDED(dlg->GetFileTypeIndex(&type))) m_ofn.nFilterIndex = type;
        if (!m_results.empty()) {
            CopyBounded(m_ofn.lpstrFile, m_ofn.nMaxFile, m_results.front());
            result = IDOK;
        }
    }
    m_pIFileDialog = nullptr;
    dlg->Release();
    return result;
}

// The classic dialog: the layer attaches itself to the dialog's window when
// it is created (a creation hook on this thread), so WM_CREATE reaches
// OnCreate, and its explorer hook turns the folder notification into
// OnFolderChange.
namespace {
thread_local CFileDialog* t_creating = nullptr;
thread_local HHOOK t_cbtHook = nullptr;
}  // namespace

LRESULT CALLBACK CFileDialog::ClassicCbtProc(int code, WPARAM wp, LPARAM lp) {
    HHOOK hook = t_cbtHook;
    if (code == HCBT_CREATEWND && t_creating) {
        // The first window created is the dialog itself; its controls follow.
        CFileDialog* self = t_creating;
        t_creating = nullptr;
        HWND wnd = reinterpret_cast<HWND>(wp);
        ::SetWindowSubclass(wnd, ClassicWindowProc, 1, reinterpret_cast<DWORD_PTR>(self));
    }
    return ::CallNextHookEx(hook, code, wp, lp);
}

LRESULT CALLBACK CFileDialog::ClassicWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                                DWORD_PTR ref) {
    auto* self = reinterpret_cast<CFileDialog*>(ref);
    switch (msg) {
        case WM_CREATE: {
            self->m_hWnd = wnd;
            self->m_pendingWParam = wp;
            self->m_createDefaultDone = false;
            int r = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lp));
            if (!self->m_createDefaultDone) return ::DefSubclassProc(wnd, msg, wp, lp);
            return r;
        }
        case WM_NCDESTROY:
            self->m_hWnd = nullptr;
            ::RemoveWindowSubclass(wnd, ClassicWindowProc, id);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(wnd, msg, wp, lp);
}

UINT_PTR CALLBACK CFileDialog::ClassicHookProc(HWND wnd, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lp);
        ::SetWindowLongPtrW(wnd, DWLP_USER, static_cast<LONG_PTR>(ofn->lCustData));
        return 0;
    }
    if (msg == WM_NOTIFY) {
        auto* self = reinterpret_cast<CFileDialog*>(::GetWindowLongPtrW(wnd, DWLP_USER));
        auto* note = reinterpret_cast<OFNOTIFYW*>(lp);
        if (self && note && note->hdr.code == CDN_FOLDERCHANGE) self->OnFolderChange();
    }
    return 0;
}

INT_PTR CFileDialog::RunClassic() {
    OPENFILENAMEW ofn = m_ofn;
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : m_strFilter.GetString();
    ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : m_strDefExt.GetString();
    ofn.Flags |= OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    ofn.lpfnHook = ClassicHookProc;
    ofn.lCustData = reinterpret_cast<LPARAM>(this);
    if (ofn.lpstrFile && ofn.nMaxFile) ofn.lpstrFile[ofn.nMaxFile - 1] = L'\0';

    t_creating = this;
    t_cbtHook = ::SetWindowsHookExW(WH_CBT, ClassicCbtProc, nullptr, ::GetCurrentThreadId());
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
    if (t_cbtHook) ::UnhookWindowsHookEx(t_cbtHook);
    t_cbtHook = nullptr;
    t_creating = nullptr;
    m_hWnd = nullptr;

    m_ofn.nFilterIndex = ofn.nFilterIndex;
    m_ofn.nFileOffset = ofn.nFileOffset;
    m_ofn.nFileExtension = ofn.nFileExtension;
    if (!ok) return IDCANCEL;   // cancelled, or the name did not fit the buffer
    CollectClassicResults();
    return m_results.empty() ? IDCANCEL : IDOK;
}

void CFileDialog::CollectClassicResults() {
    const wchar_t* p = m_ofn.lpstrFile;
    if (!p || !*p) return;
    std::wstring first = p;
    const wchar_t* next = p + first.size() + 1;
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || !*next) {
        m_results.push_back(CString(first));
        return;
    }
    // "folder\0name\0name\0\0"
    if (!first.empty() && first.back() != L'\\') first += L'\\';
    while (*next) {
        std::wstring name = next;
        m_results.push_back(CString(first + name));
        next += name.size() + 1;
    }
}
