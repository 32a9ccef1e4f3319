// The dialogs for real, under the test display: an automation thread finds
// each dialog, types a name, presses a button or cancels, while this thread
// sits in the export as the host's UI thread would.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs.h"
#include "gui_driver.h"
#include "mainlib_exports.h"
#include "testkit.h"

namespace {

using Library = kbtest::MainLibrary;

std::string N(const std::wstring& w) { return kbtest::Narrow(w); }

const wchar_t kOverwriteText[] = L"\ub300\uc0c1\ud30c\uc77c\uc774 \uc774\ubbf8 \uc874\uc7ac\ud569\ub2c8\ub2e4.\n"
                                 L"\ub36e\uc5b4\uc4f0\uc2dc\uaca0\uc2b5\ub2c8\uae4c?";

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui::StartWatchdog(240000); }
    Library k;
    kbtest::TempDir dir;
};

}  // namespace

TEST_F(Dialogs, OpenMultiSelectInOrderAndCancel) {
    for (const wchar_t* n : {L"a.txt", L"b.txt", L"c.txt"}) ASSERT_TRUE(kbtest::WriteFileBytes(dir / n, "x"));
    {
        gui::Driver g([](gui::Driver& d) {
            HWND dlg = d.WaitForDialog(L"Pick three");
            if (!dlg) return;
            d.ChooseFile(dlg, L"\"a.txt\" \"b.txt\" \"c.txt\"");
            d.WaitGone(dlg);
        });
        std::string got = k.Take(k.open(L"Text files (*.txt)|*.txt||", dir.path().c_str(), nullptr, L"Pick three",
                                        true, nullptr));
        EXPECT_EQ(g.Finish(), "");
        EXPECT_EQ(got, N(dir / L"a.txt") + "|" + N(dir / L"b.txt") + "|" + N(dir / L"c.txt"));
    }
    {
        // The initial name in the initial folder, taken as it stands.
        gui::Driver g([](gui::Driver& d) {
            HWND dlg = d.WaitForDialog(L"Pick one");
            if (!dlg) return;
            std::wstring shown = gui::Driver::Text(gui::Driver::FileNameBox(dlg));
            if (shown != L"b.txt") d.Fail("name box shows \"" + kbtest::Narrow(shown) + "\"");
            d.Press(dlg, IDOK);
            d.WaitGone(dlg);
        });
        std::string got = k.Take(k.open(nullptr, dir.path().c_str(), L"b.txt", L"Pick one", false, nullptr));
        EXPECT_EQ(g.Finish(), "");
        EXPECT_EQ(got, N(dir / L"b.txt"));
    }
    {
        gui::Driver g([](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            d.Press(dlg, IDCANCEL);
            d.WaitGone(dlg);
        });
        EXPECT_EQ(k.Take(k.open(L"", L"", L"", L"", true, nullptr)), "<NULL>");
        EXPECT_EQ(g.Finish(), "");
    }
}

TEST_F(Dialogs, SaveInInitialFolderAndMinimisedOwner) {
    HWND owner = gui::MakeOwnerWindow();
    ASSERT_NE(owner, nullptr);
    ::ShowWindow(owner, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(owner));
    bool ownerRestored = false;
    gui::Driver g([&](gui::Driver& d) {
        HWND dlg = d.WaitForDialog(L"Save it");
        if (!dlg) return;
        ownerRestored = !::IsIconic(owner);
        d.ChooseFile(dlg, L"out.txt");
        d.WaitGone(dlg);
    });
    std::string got = k.Take(k.save(L"All|*.*||", dir.path().c_str(), nullptr, L"Save it", true, owner));
    EXPECT_EQ(g.Finish(), "");
    EXPECT_EQ(got, N(dir / L"out.txt"));
    EXPECT_TRUE(ownerRestored);
    ::DestroyWindow(owner);

    // A file name that does not fit the 10000-character buffer is refused
    // before any dialog shows.
    std::wstring huge(10000, L'n');
    EXPECT_EQ(k.Take(k.save(nullptr, nullptr, huge.c_str(), nullptr, false, nullptr)), "<NULL>");
    EXPECT_EQ(k.Take(k.open(nullptr, nullptr, huge.c_str(), nullptr, false, nullptr)), "<NULL>");
}

TEST_F(Dialogs, SaveTargetDialogWithExtensionList) {
    std::string filterShown;
    std::wstring typed = dir / L"report";
    gui::Driver g([&](gui::Driver& d) {
        HWND dlg = d.WaitForDialog();
        if (!dlg) return;
        HWND types = gui::Driver::FindChild(dlg, L"ComboBox", nullptr);
        // The type box is the combo box that is not the name box's.
        for (HWND c = ::FindWindowExW(dlg, nullptr, L"ComboBox", nullptr); c; c = ::FindWindowExW(dlg, c, L"ComboBox", nullptr)) {
            std::wstring t = gui::Driver::Text(c);
            if (t.find(L"(") != std::wstring::npos) types = c;
        }
        filterShown = types ? kbtest::Narrow(gui::Driver::Text(types)) : gui::Driver::Describe(dlg);
        d.ChooseFile(dlg, typed);
        d.WaitGone(dlg);
    });
    EXPECT_TRUE(k.write(L"report", L"text", 0, L"UTF8", false, nullptr, L".csv,.txt"));
    EXPECT_EQ(g.Finish(), "");
    // The default extension is the list's first.
    EXPECT_EQ(kbtest::ReadFileBytes(typed + L".csv"), "text");
    EXPECT_NE(filterShown.find(N(L"\uc0ac\uc6a9\uc790 \uc9c0\uc815 \ud30c\uc77c(*.csv;*.txt;)")), std::string::npos)
        << filterShown;
}

TEST_F(Dialogs, OverwriteQuestionYesAndNo) {
    std::wstring target = dir / L"exists.txt";
    struct Case {
        const char* what;
        int answer;
        bool dialogOk;   // after No: the save dialog picks another file, or is cancelled
        bool result;
        const char* targetAfter;
    };
    const Case cases[] = {
        {"Yes replaces the file", IDYES, false, true, "new"},
        {"No, then cancel: untouched", IDNO, false, false, "old"},
        {"No, then another name", IDNO, true, true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kbtest::WriteFileBytes(target, "old"));
        std::wstring other = dir / L"other.txt";
        ::DeleteFileW(other.c_str());
        std::string boxText;
        bool boxTopmost = false;
        gui::Driver g([&](gui::Driver& d) {
            HWND box = d.WaitForDialog(L"Tevran");
            if (!box) return;
            boxTopmost = (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            for (HWND s = ::FindWindowExW(box, nullptr, L"Static", nullptr); s;
                 s = ::FindWindowExW(box, s, L"Static", nullptr)) {
                std::wstring t = gui::Driver::Text(s);
                if (!t.empty()) boxText = kbtest::Narrow(t);
            }
            d.Press(box, c.answer);
            d.WaitGone(box);
            if (c.answer != IDNO) return;
            HWND dlg = d.WaitForDialog(nullptr, box);
            if (!dlg) return;
            // The save dialog starts from the path that was asked about.
            std::wstring shown = gui::Driver::Text(gui::Driver::FileNameBox(dlg));
            if (shown.find(L"exists.txt") == std::wstring::npos) d.Fail("save dialog shows \"" + kbtest::Narrow(shown) + "\"");
            if (c.dialogOk)
                d.ChooseFile(dlg, other);
            else
                d.Press(dlg, IDCANCEL);
            d.WaitGone(dlg);
        });
        EXPECT_EQ(k.write(target.c_str(), L"new", 2, L"ANSI", false, nullptr, nullptr), c.result);
        EXPECT_EQ(g.Finish(), "");
        EXPECT_EQ(boxText, N(kOverwriteText));
        EXPECT_TRUE(boxTopmost);
        EXPECT_EQ(kbtest::ReadFileBytes(target), c.targetAfter);
        EXPECT_EQ(kbtest::ReadFileBytes(other), c.dialogOk ? "new" : "");
    }
}

TEST_F(Dialogs, FileReadDialog) {
    std::wstring file = dir / L"pick.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(file, std::string("\xFF\xFE" "A\0B\0", 6)));
    for (bool ok : {true, false}) {
        gui::Driver g([&](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            if (ok)
                d.ChooseFile(dlg, file);
            else
                d.Press(dlg, IDCANCEL);
            d.WaitGone(dlg);
        });
        auto* block = static_cast<char*>(k.read((dir / L"missing.txt").c_str(), L"UTF8", true, nullptr));
        EXPECT_EQ(g.Finish(), "");
        if (ok) {
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(_msize(block), 5u);
            EXPECT_EQ(std::string(block, 5), std::string("AB\0\0\0", 5));
        } else {
            EXPECT_EQ(block, nullptr);
        }
        k.free(block);
    }
}

// Waits (up to a minute: a loaded machine can take long) until the folder
// browser's tree selects the item with this text; false when it never does.
static bool WaitForTreeSelection(HWND dlg, const std::wstring& text) {
    HWND tree = gui::Driver::FindChild(dlg, WC_TREEVIEWW);
    for (int i = 0; tree && i < 3000; ++i) {
        HTREEITEM item = TreeView_GetSelection(tree);
        if (item) {
            wchar_t buf[MAX_PATH] = {};
            TVITEMW tv{};
            tv.mask = TVIF_TEXT;
            tv.hItem = item;
            tv.pszText = buf;
            tv.cchTextMax = MAX_PATH;
            if (TreeView_GetItem(tree, &tv) && text == buf) return true;
        }
        ::Sleep(20);
    }
    return false;
}

TEST_F(Dialogs, FolderDialog) {
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"one.txt", "1"));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"two.dat", "2"));
    ASSERT_TRUE(::CreateDirectoryW((dir / L"sub").c_str(), nullptr));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"sub\\deep.txt", "3"));
    struct Case {
        bool listFiles;
        bool ok;
        std::string want;
    };
    const Case cases[] = {
        {false, true, N(dir.path())},
        {true, true, N(dir / L"one.txt") + "|" + N(dir / L"two.dat")},
        {true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.listFiles) + std::to_string(c.ok));
        // Under a loaded test display Wine's folder browser now and then
        // keeps its root selected though the library asked for the initial
        // folder when the browser came up (seen about one full run in five,
        // never alone); such a showing is cancelled and the case asked once
        // more. Twice in a row fails.
        const std::string kNeverSelected = "the initial folder was never selected\n";
        std::string problems, got;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool notSelected = false;
            gui::Driver g([&](gui::Driver& d) {
                HWND dlg = d.WaitForDialog();
                if (!dlg) return;
                // The title is the browser's text line, not its caption.
                if (!gui::Driver::FindChild(dlg, L"Static", L"Choose a folder"))
                    d.Fail("no title line in " + gui::Driver::Describe(dlg));
                // A person presses OK once the initial folder shows as selected;
                // on a busy machine the browser selects it a moment after showing.
                if (c.ok && !WaitForTreeSelection(dlg, dir.path().substr(dir.path().rfind(L'\\') + 1))) {
                    d.Fail(kNeverSelected.substr(0, kNeverSelected.size() - 1));
                    notSelected = true;
                }
                d.Press(dlg, c.ok && !notSelected ? IDOK : IDCANCEL);
                d.WaitGone(dlg);
            }, 90000);
            got = k.Take(k.folder(dir.path().c_str(), L"Choose a folder", c.listFiles, nullptr));
            problems = g.Finish();
            if (!(notSelected && problems == kNeverSelected && attempt == 0)) break;
            std::printf("[gui] the folder browser kept its root selected: asked once more\n");
        }
        EXPECT_EQ(problems, "");
        // Listing order is the file system's: compare as a set of two.
        if (c.listFiles && c.ok && got != c.want)
            EXPECT_EQ(got, N(dir / L"two.dat") + "|" + N(dir / L"one.txt"));
        else
            EXPECT_EQ(got, c.want);
    }
}

TEST_F(Dialogs, FontDialogReturnsTheRecord) {
    struct Case {
        int weightCode;
        bool italic, underline, strike;
        COLORREF colour;
        int wantWeightCode;
    };
    const Case cases[] = {
        {1, true, false, true, RGB(128, 0, 0), 1},
        {0, false, true, false, RGB(0, 128, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weightCode);
        gui::Driver g([](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            d.Press(dlg, IDOK);
            d.WaitGone(dlg);
        });
        auto* rec = static_cast<unsigned char*>(
            k.font(nullptr, L"DejaVu Sans", 12, c.weightCode, c.italic, c.underline, c.strike, c.colour));
        EXPECT_EQ(g.Finish(), "");
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(_msize(rec), 84u);
        const auto* face = reinterpret_cast<const wchar_t*>(rec);
        EXPECT_EQ(N(face), "DejaVu Sans");
        int32_t size, weight;
        uint32_t colour;
        memcpy(&size, rec + 68, 4);
        memcpy(&weight, rec + 72, 4);
        memcpy(&colour, rec + 80, 4);
        EXPECT_EQ(size, 12);
        EXPECT_EQ(weight, c.wantWeightCode);
        EXPECT_EQ(rec[76], c.italic ? 1 : 0);
        EXPECT_EQ(rec[77], c.underline ? 1 : 0);
        EXPECT_EQ(rec[78], c.strike ? 1 : 0);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(rec[66] | rec[67] | rec[79], 0);
        k.free(rec);
    }
    gui::Driver g([](gui::Driver& d) {
        HWND dlg = d.WaitForDialog();
        if (!dlg) return;
        d.Press(dlg, IDCANCEL);
        d.WaitGone(dlg);
    });
    EXPECT_EQ(k.font(nullptr, L"DejaVu Sans", 12, 0, false, false, false, 0), nullptr);
    EXPECT_EQ(g.Finish(), "");
}

// The record and the initial description, for sizes and weights a dialog
// cannot be made to pick here.
TEST(FontRecord, FromChosenFont) {
    LOGFONTW lf{};
    wcscpy(lf.lfFaceName, L"Liberation Serif");
    struct Case {
        int weight, tenths;
        int wantCode, wantSize;
    };
    const Case cases[] = {{400, 120, 0, 12}, {700, 105, 1, 10}, {600, 99, 600, 9}, {100, 5, 100, 0}};
    for (const Case& c : cases) {
        lf.lfWeight = c.weight;
        lf.lfItalic = 1;
        kb::FontDialogRecord r = kb::MakeFontDialogRecord(lf, c.tenths, 0x00123456);
        EXPECT_EQ(r.weightCode, c.wantCode);
        EXPECT_EQ(r.pointSize, c.wantSize);
        EXPECT_EQ(r.italic, 1);
        EXPECT_EQ(r.underline, 0);
        EXPECT_EQ(r.colour, 0x00123456u);
        EXPECT_EQ(N(r.faceName), "Liberation Serif");
    }
    // A face of 31 characters fits whole; a longer one is cut to 31.
    std::wstring face31(31, L'f'), face40(40, L'g');
    LOGFONTW a = kb::MakeInitialFont(face31.c_str(), 12, 1, true, false, true);
    EXPECT_EQ(N(a.lfFaceName), N(face31));
    EXPECT_EQ(a.lfWeight, 700);
    EXPECT_EQ(a.lfItalic, 1);
    EXPECT_EQ(a.lfStrikeOut, 1);
    HDC dc = ::GetDC(nullptr);
    int ppi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(nullptr, dc);
    EXPECT_EQ(a.lfHeight, -::MulDiv(12, ppi, 72));
    LOGFONTW b = kb::MakeInitialFont(face40.c_str(), 9, 600, false, true, false);
    EXPECT_EQ(N(b.lfFaceName), N(face40.substr(0, 31)));
    EXPECT_EQ(b.lfWeight, 600);
    LOGFONTW c = kb::MakeInitialFont(nullptr, 10, 0, false, false, false);
    EXPECT_EQ(c.lfFaceName[0], L'\0');
    EXPECT_EQ(c.lfWeight, 400);
}

// The focus step: once per dialog window, and again for the next dialog.
TEST_F(Dialogs, FocusStepOncePerDialog) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kb::CFileDlg dlgObject(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, L"All Files(*.*)|*.*||", nullptr);
        ASSERT_STREQ(dlgObject.GetRuntimeClass()->m_lpszClassName, "CFileDlg");
        EXPECT_TRUE(dlgObject.GetRuntimeClass()->IsDerivedFrom(&CFileDialog::classCFileDialog));
        BYTE postedWhileOpen = 0, subclassedWhileOpen = 0;
        bool focusInside = false;
        gui::Driver g([&](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            postedWhileOpen = kb::g_bFileDlgFocusPosted;
            subclassedWhileOpen = dlgObject.m_bSubclassed;
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            if (::GetGUIThreadInfo(d.TestThread(), &info) && info.hwndFocus)
                focusInside = info.hwndFocus == dlg || ::IsChild(dlg, info.hwndFocus);
            d.Press(dlg, IDCANCEL);
            d.WaitGone(dlg);
        });
        EXPECT_EQ(dlgObject.DoModal(), IDCANCEL);
        EXPECT_EQ(g.Finish(), "");
        EXPECT_EQ(postedWhileOpen, 1);
        EXPECT_EQ(subclassedWhileOpen, 1);
        EXPECT_TRUE(focusInside);
        // Cleared with the window, so the next dialog gets its step again.
        EXPECT_EQ(kb::g_bFileDlgFocusPosted, 0);
        EXPECT_EQ(dlgObject.m_bSubclassed, 0);
    }
}

namespace {
// The classic dialog of the class-library layer, for a host where the
// shell's dialog is missing: it must still reach OnCreate and OnFolderChange.
class CountingDialog : public CFileDialog {
public:
    CountingDialog()
        : CFileDialog(TRUE, L".txt", nullptr, OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT, L"Text (*.txt)|*.txt||",
                      nullptr, 0, FALSE) {}
    int creates = 0;
    int folderChanges = 0;
    bool hadWindow = false;

protected:
    int OnCreate(LPCREATESTRUCTW cs) override {
        int r = CFileDialog::OnCreate(cs);
        ++creates;
        hadWindow = m_hWnd != nullptr;
        return r;
    }
    void OnFolderChange() override { ++folderChanges; }
};
}  // namespace

TEST_F(Dialogs, ClassicFileDialogOfTheLayer) {
    for (const wchar_t* n : {L"a.txt", L"b.txt"}) ASSERT_TRUE(kbtest::WriteFileBytes(dir / n, "x"));
    CountingDialog dlgObject;
    dlgObject.m_ofn.lpstrInitialDir = dir.path().c_str();
    gui::Driver g([](gui::Driver& d) {
        HWND dlg = d.WaitForDialog();
        if (!dlg) return;
        d.ChooseFile(dlg, L"\"a.txt\" \"b.txt\"");
        d.WaitGone(dlg);
    });
    EXPECT_EQ(dlgObject.DoModal(), IDOK);
    EXPECT_EQ(g.Finish(), "");
    EXPECT_FALSE(dlgObject.IsVistaStyle());
    EXPECT_EQ(dlgObject.creates, 1);
    EXPECT_TRUE(dlgObject.hadWindow);
    EXPECT_GE(dlgObject.folderChanges, 1);
    ASSERT_EQ(dlgObject.GetPathNames().size(), 2u);
    EXPECT_EQ(N(dlgObject.GetPathNames()[0].str()), N(dir / L"a.txt"));
    EXPECT_EQ(N(dlgObject.GetPathNames()[1].str()), N(dir / L"b.txt"));
    EXPECT_EQ(N(dlgObject.GetPathName().str()), N(dir / L"a.txt"));
}

// The folder dialog's file list: hidden and system files count, folders do
// not, and a drive root does not double its backslash.
TEST(FolderListing, FilesOfTheChosenFolder) {
    kbtest::TempDir dir;
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"hidden.txt", "h"));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"system.bin", "s"));
    ASSERT_TRUE(::CreateDirectoryW((dir / L"folder").c_str(), nullptr));
    ::SetFileAttributesW((dir / L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((dir / L"system.bin").c_str(), FILE_ATTRIBUTE_SYSTEM);
    std::string got = N(kb::ListFolderFiles(dir.path()));
    std::string a = N(dir / L"hidden.txt"), b = N(dir / L"system.bin");
    EXPECT_TRUE(got == a + "|" + b || got == b + "|" + a) << got;
    EXPECT_EQ(N(kb::ListFolderFiles(dir.path() + L"\\")), got);
    EXPECT_EQ(N(kb::ListFolderFiles(dir / L"folder")), "");
    EXPECT_EQ(N(kb::ListFolderFiles(dir / L"missing")), "");
    ::SetFileAttributesW((dir / L"hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesW((dir / L"system.bin").c_str(), FILE_ATTRIBUTE_NORMAL);

    const std::wstring probe = L"C:\\kb_root_probe.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(probe, "r"));
    std::string root = N(kb::ListFolderFiles(L"C:\\"));
    ::DeleteFileW(probe.c_str());
    EXPECT_NE(("|" + root + "|").find("|C:\\kb_root_probe.txt|"), std::string::npos) << root;
    EXPECT_EQ(root.find("\\\\"), std::string::npos) << root;
}

// The harness itself: a script that never finds its dialog reports that
// and closes what is open, so the test thread comes back.
TEST_F(Dialogs, AStuckDialogFailsInsteadOfHanging) {
    DWORD start = ::GetTickCount();
    gui::Driver g([](gui::Driver& d) { d.WaitForDialog(L"a title no dialog has"); }, 3000);
    EXPECT_EQ(k.Take(k.open(nullptr, dir.path().c_str(), nullptr, L"left open", false, nullptr)), "<NULL>");
    std::string problems = g.Finish();
    EXPECT_NE(problems.find("no dialog titled"), std::string::npos) << problems;
    EXPECT_LT(::GetTickCount() - start, 15000u);
}

// The save export's own question before it replaces a file comes only when
// asked for (the shell's save dialog would otherwise ask by default).
TEST_F(Dialogs, SaveOverwritePromptOnlyWhenAsked) {
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"exists.txt", "x"));
    for (bool prompt : {false, true}) {
        SCOPED_TRACE(prompt);
        bool asked = false;
        gui::Driver g([&](gui::Driver& d) {
            HWND dlg = d.WaitForDialog(L"Save over");
            if (!dlg) return;
            d.Press(dlg, IDOK);
            // Either the dialog closes, or a question shows on top of it.
            for (int i = 0; i < 60 && ::IsWindow(dlg) && ::IsWindowVisible(dlg); ++i) {
                HWND other = nullptr;
                for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
                     w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                    if (w != dlg && ::IsWindowVisible(w) &&
                        ::GetWindowThreadProcessId(w, nullptr) == d.TestThread())
                        other = w;
                }
                if (other) {
                    asked = true;
                    ::Sleep(200);
                    d.Press(other, IDYES);
                    d.WaitGone(other);
                    break;
                }
                ::Sleep(100);
            }
            d.WaitGone(dlg);
        });
        std::string got = k.Take(k.save(nullptr, dir.path().c_str(), L"exists.txt", L"Save over", prompt, nullptr));
        EXPECT_EQ(g.Finish(), "");
        EXPECT_EQ(asked, prompt);
        EXPECT_EQ(got, N(dir / L"exists.txt"));
    }
}
