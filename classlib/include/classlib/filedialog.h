// CFileDialog: the open and save dialogs of the class-library layer.
// The Vista-style dialog (the shell's IFileOpenDialog / IFileSaveDialog) is
// used when asked for and available; otherwise the classic common dialog.
// Filters use the layer's syntax: description and pattern pairs separated
// by "|", ending with "||" ("Text (*.txt)|*.txt|All (*.*)|*.*||").
// The caller may point m_ofn.lpstrFile at a larger buffer of its own (with
// m_ofn.nMaxFile) and set m_ofn.lpstrInitialDir and m_ofn.lpstrTitle before
// DoModal, as with the common dialog's own structure.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <vector>

#include "classlib/cstring.h"
#include "classlib/runtimeclass.h"

class CFileDialog {
public:
    static const CRuntimeClass classCFileDialog;
    virtual const CRuntimeClass* GetRuntimeClass() const;

    CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                HWND hParent = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
    virtual ~CFileDialog();
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // Runs the dialog modally on the calling thread: IDOK or IDCANCEL.
    virtual INT_PTR DoModal();

    // The chosen file's full path (the first one of a multiple selection).
    CString GetPathName() const;
    // Every chosen file's full path, in the dialog's order.
    const std::vector<CString>& GetPathNames() const { return m_results; }

    // The Vista-style dialog's interfaces while it runs (an added reference
    // the caller releases); NULL for the classic dialog or the other kind.
    IFileOpenDialog* GetIFileOpenDialog();
    IFileSaveDialog* GetIFileSaveDialog();

    bool IsOpenDialog() const { return m_bOpenFileDialog; }
    // True when the Vista-style dialog is (to be) used.
    bool IsVistaStyle() const { return m_bVistaStyle; }

    OPENFILENAMEW m_ofn;

protected:
    // The current folder changed (both dialog styles), at least once when
    // the dialog shows its first folder.
    virtual void OnFolderChange();
    // WM_CREATE of the classic dialog's window: runs the default processing;
    // -1 when that fails, else 0. Overrides call it first.
    virtual int OnCreate(LPCREATESTRUCTW lpCreateStruct);

    // The window of the classic dialog while it runs (NULL otherwise).
    HWND m_hWnd = nullptr;

private:
    class Events;
    friend class Events;

    INT_PTR RunVista(bool& unavailable);
    INT_PTR RunClassic();
    void CollectClassicResults();
    static UINT_PTR CALLBACK ClassicHookProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK ClassicWindowProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    static LRESULT CALLBACK ClassicCbtProc(int, WPARAM, LPARAM);

    bool m_bOpenFileDialog;
    bool m_bVistaStyle;
    CString m_strDefExt;
    CString m_strFilter;                  // "|" already turned into NUL separators
    std::vector<std::wstring> m_filterParts;   // description, pattern, description, ...
    std::vector<wchar_t> m_fileBuffer;    // the default file-name buffer
    std::vector<CString> m_results;
    IFileDialog* m_pIFileDialog = nullptr;
    WPARAM m_pendingWParam = 0;
    bool m_createDefaultDone = false;
    LRESULT m_createDefaultResult = 0;
};
