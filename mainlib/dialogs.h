// The library's dialogs: the file dialog class every dialog of the library
// uses, the folder dialog's callback and the font dialog's record.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "classlib/filedialog.h"
#include "classlib/fontdialog.h"

namespace kb {

// A file dialog that brings itself in front of the host and puts the
// keyboard focus into itself. Always asks for the Vista-style dialog.
class CFileDlg : public CFileDialog {
    CLASSLIB_DECLARE_RUNTIME_CLASS(CFileDlg)
public:
    CFileDlg(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
             DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
             HWND pParentWnd = nullptr);
    ~CFileDlg() override;

    // 1 once the focus subclass is installed on this dialog's window.
    BYTE m_bSubclassed = 0;

protected:
    int OnCreate(LPCREATESTRUCTW lpCreateStruct) override;
    void OnFolderChange() override;
};

// Set while the focus messages for the open file dialog are posted; only
// one modal file dialog is open at a time (all on the host's UI thread).
extern BYTE g_bFileDlgFocusPosted;

LRESULT CALLBACK FileDlgFocusSubclassProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref);
int CALLBACK BrowseFolderCallback(HWND wnd, UINT msg, LPARAM lp, LPARAM data);

// Brings wnd to the top when another thread owns the foreground window
// (joining that thread's input for the step alone).
void BringToFrontOfForeground(HWND wnd);

// The record tvr_showfontdialog returns, read by the host at fixed offsets.
#pragma pack(push, 1)
struct FontDialogRecord {
    wchar_t faceName[33];
    uint8_t padding1[2];
    int32_t pointSize;
    int32_t weightCode;
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t padding2;
    uint32_t colour;
};
#pragma pack(pop)
static_assert(sizeof(FontDialogRecord) == 84, "FontDialogRecord is 84 bytes");
static_assert(offsetof(FontDialogRecord, pointSize) == 68, "point size at 68");
static_assert(offsetof(FontDialogRecord, weightCode) == 72, "weight code at 72");
static_assert(offsetof(FontDialogRecord, italic) == 76, "italic at 76");
static_assert(offsetof(FontDialogRecord, strikeOut) == 78, "strike-out at 78");
static_assert(offsetof(FontDialogRecord, colour) == 80, "colour at 80");

// The weight code of the host: 0 for normal (400), 1 for bold (700), else
// the weight itself; and back.
int WeightFromCode(int code);
int CodeFromWeight(int weight);

// The record for the font the dialog returned (size in tenths of a point).
FontDialogRecord MakeFontDialogRecord(const LOGFONTW& font, int tenths, COLORREF colour);

// The font description the dialog starts from: the face cut to the 31
// characters a description holds, the height for the screen's pixels per
// inch (96 when there is no screen context).
LOGFONTW MakeInitialFont(const wchar_t* face, int pointSize, int weightCode, bool italic, bool underline,
                         bool strikeOut);

// The files of a folder (every entry that is not a folder, hidden and
// system files included) as "folder\name" joined by "|", in listing order;
// empty when the folder cannot be listed. A drive root gives "C:\name".
std::wstring ListFolderFiles(const std::wstring& folder);

// The file-name buffer of the open and save exports, in wide characters.
constexpr size_t kDialogFileNameChars = 10000;

}  // namespace kb
