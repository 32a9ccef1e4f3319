// The save-target rule through its seam: which path forms are used as they
// are, when the overwrite question comes, what the save dialog is given.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_driver.h"
#include "kelmobrowser.h"
#include "savetarget.h"
#include "testkit.h"

namespace {

// Answers the question and the dialog as a script says, and records them.
struct ScriptedPrompts : kb::SaveTargetPrompts {
    // The defaults script a No and a confirmed dialog with a fixed path. A test changes these
    // fields before it makes the call.
    bool answerYes = false;
    bool dialogOk = true;
    std::wstring dialogChoice = L"C:\\chosen\\by-dialog.txt";
    int asked = 0;
    int dialogs = 0;
    // Kept apart from initialName, which ends up empty both for a null pointer and for empty text,
    // so only this flag tells the two cases apart.
    bool initialWasNull = false;
    std::wstring initialName, filter, defExt;

    // Counting the calls lets a test prove that no question came, as well as that exactly one did.
    bool AskOverwrite() override {
        ++asked;
        return answerYes;
    }
    // The arguments are recorded before the result is decided, so they can be checked after a
    // cancel too. On a cancel `chosen` is not written, so whatever the caller then holds in its
    // target was put there by the rule itself.
    bool ShowSaveDialog(HWND, const wchar_t* initial, const std::wstring& f, const std::wstring& d,
                        std::wstring& chosen) override {
        ++dialogs;
        initialWasNull = initial == nullptr;
        initialName = initial ? initial : L"";
        filter = f;
        defExt = d;
        if (!dialogOk) return false;
        chosen = dialogChoice;
        return true;
    }
};

// Installs the prompts for one scope. The destructor sets null and does not restore an earlier
// pointer, so two of these must not be nested. Declare it after the ScriptedPrompts it points to:
// it is then destroyed first, and the library never keeps a pointer to a dead object.
class PromptsInstalled {
public:
    explicit PromptsInstalled(kb::SaveTargetPrompts* p) { kb::SetSaveTargetPrompts(p); }
    ~PromptsInstalled() { kb::SetSaveTargetPrompts(nullptr); }
};

// The order must match the string array in Name, which is indexed by the enumerator's value.
enum class Form { Rooted, Forward, Relative, Unc, DriveOnly, Null, Empty };
// What the test creates at the rooted path before the call. The trace prints it as a number: 0
// file, 1 folder, 2 nothing.
enum class There { File, Folder, Nothing };
// Ask is not a final result: a Yes then gives the path, and a No goes on to the dialog.
enum class Outcome { Path, Ask, Dialog };

const char* Name(Form f) {
    static const char* n[] = {"drive-rooted", "forward slashes", "relative", "UNC", "C:\\", "NULL", "empty"};
    return n[static_cast<int>(f)];
}

// One row stands for four calls, since the test runs it with both answers and both dialog results.
struct Row {
    Form form;
    There there;
    int mode;
    Outcome outcome;
};

// The mode 7 row pins down that a mode other than 2 brings no question, even if the number is not
// one of 0 to 2.
const Row kRows[] = {
    // A drive-rooted path is used as it is, unless mode 2 finds something there.
    {Form::Rooted, There::File, 0, Outcome::Path},
    {Form::Rooted, There::File, 1, Outcome::Path},
    {Form::Rooted, There::File, 2, Outcome::Ask},
    {Form::Rooted, There::File, 7, Outcome::Path},
    {Form::Rooted, There::Folder, 0, Outcome::Path},
    {Form::Rooted, There::Folder, 1, Outcome::Path},
    {Form::Rooted, There::Folder, 2, Outcome::Ask},
    {Form::Rooted, There::Nothing, 0, Outcome::Path},
    {Form::Rooted, There::Nothing, 1, Outcome::Path},
    {Form::Rooted, There::Nothing, 2, Outcome::Path},
    // Every other form opens the dialog, whatever exists.
    {Form::Forward, There::File, 0, Outcome::Dialog},
    {Form::Forward, There::File, 2, Outcome::Dialog},
    {Form::Forward, There::Nothing, 1, Outcome::Dialog},
    {Form::Relative, There::Nothing, 0, Outcome::Dialog},
    {Form::Relative, There::Nothing, 2, Outcome::Dialog},
    {Form::Unc, There::Nothing, 0, Outcome::Dialog},
    {Form::Unc, There::Nothing, 2, Outcome::Dialog},
    {Form::DriveOnly, There::Folder, 0, Outcome::Dialog},
    {Form::DriveOnly, There::Folder, 2, Outcome::Dialog},
    {Form::Null, There::Nothing, 0, Outcome::Dialog},
    {Form::Null, There::Nothing, 2, Outcome::Dialog},
    {Form::Empty, There::Nothing, 1, Outcome::Dialog},
};

}  // namespace

// Builds the state on disk and the path text for each row, then checks how many prompts came, the
// result and the target. A row's expected outcome is combined with the scripted answers, so the
// table needs no columns for them.
TEST(SaveTarget, DecisionTable) {
    kbtest::TempDir dir;
    for (const Row& row : kRows) {
        std::wstring rooted = dir / L"target.txt";
        // The last row may have left a file or a folder under this name. Both removals are tried
        // because DeleteFileW does not remove a folder, and a leftover would turn a Nothing row
        // into something else.
        kbtest::RemoveTree(rooted);
        ::DeleteFileW(rooted.c_str());
        if (row.there == There::File) {
            ASSERT_TRUE(kbtest::WriteFileBytes(rooted, "old"));
        }
        if (row.there == There::Folder) {
            ASSERT_TRUE(::CreateDirectoryW(rooted.c_str(), nullptr));
        }
        // Declared outside the switch because `path` points into its buffer and must stay valid
        // for all four calls below.
        std::wstring text;
        const wchar_t* path = nullptr;
        switch (row.form) {
            case Form::Rooted: text = rooted; break;
            case Form::Forward:
                text = rooted;
                // Only the separators change, so the text still names the same file. The Forward
                // rows with a file therefore show that the form decides, not whether the file
                // exists.
                for (auto& c : text) if (c == L'\\') c = L'/';
                break;
            case Form::Relative: text = L"target.txt"; break;
            case Form::Unc: text = L"\\\\server\\share\\target.txt"; break;
            case Form::DriveOnly: text = L"C:\\"; break;
            case Form::Null: break;
            case Form::Empty: text = L""; break;
        }
        // For the Null form `path` stays null while `text` is empty, which is also what the
        // dialog's recorded initial name is compared with.
        if (row.form != Form::Null) path = text.c_str();

        for (bool yes : {false, true}) {
            for (bool ok : {false, true}) {
                SCOPED_TRACE(std::string(Name(row.form)) + " mode " + std::to_string(row.mode) + " there " +
                             std::to_string(static_cast<int>(row.there)) + (yes ? " Yes" : " No") +
                             (ok ? " dialog OK" : " dialog cancelled"));
                ScriptedPrompts p;
                p.answerYes = yes;
                p.dialogOk = ok;
                PromptsInstalled installed(&p);
                // Starts with text no case expects, so a target left untouched is noticed, above
                // all after a cancelled dialog.
                std::wstring target = L"stale";
                bool got = kb::ResolveSaveTarget(path, row.mode, nullptr, nullptr, target);

                // For an Ask row answered No this is true, giving one question and one dialog.
                // Answered Yes it is false, giving one question and the path itself.
                bool dialog = row.outcome == Outcome::Dialog || (row.outcome == Outcome::Ask && !yes);
                EXPECT_EQ(p.asked, row.outcome == Outcome::Ask ? 1 : 0);
                EXPECT_EQ(p.dialogs, dialog ? 1 : 0);
                if (!dialog) {
                    EXPECT_TRUE(got);
                    EXPECT_EQ(kbtest::Narrow(target), kbtest::Narrow(rooted));
                } else {
                    EXPECT_EQ(got, ok);
                    // A cancel must clear the target: "stale" still being there would fail here.
                    EXPECT_EQ(kbtest::Narrow(target), ok ? kbtest::Narrow(p.dialogChoice) : "");
                    // The dialog starts from the caller's text (none for NULL or empty).
                    EXPECT_EQ(p.initialWasNull, row.form == Form::Null || row.form == Form::Empty);
                    EXPECT_EQ(kbtest::Narrow(p.initialName), kbtest::Narrow(text));
                    EXPECT_EQ(kbtest::Narrow(p.filter), "All Files(*.*)|*.*||");
                    EXPECT_EQ(p.defExt, L"");
                }
            }
        }
        kbtest::RemoveTree(rooted);
        ::DeleteFileW(rooted.c_str());
    }
}

// Checks the filter text built from an extension list, then sends the same list through
// ResolveSaveTarget to see that the dialog receives the same two strings.
TEST(SaveTarget, FilterFromExtensionList) {
    const std::wstring custom = L"\uc0ac\uc6a9\uc790 \uc9c0\uc815 \ud30c\uc77c(";   // the custom-files description
    struct Case {
        const wchar_t* list;
        // False means that the call must fail and that both output strings must be empty.
        bool fits;
        std::wstring filter;
        std::wstring defExt;
    };
    // These sit on either side of the limit. The description has 10 characters, and each of the
    // two patterns is the list plus "*" and ";". With 120 characters that makes 10 + 122 + 2 + 122
    // + 2 = 258, which fits in 259. One more character counts twice and gives 260, which does not.
    const std::wstring long120(120, L'x'), long121(121, L'x');
    const Case cases[] = {
        {L".csv,.txt", true, custom + L"*.csv;*.txt;)|*.csv;*.txt;||", L".csv"},
        {L".txt,.log", true, custom + L"*.txt;*.log;)|*.txt;*.log;||", L".txt"},
        {L".csv", true, custom + L"*.csv;)|*.csv;||", L".csv"},
        {L",,.a,,.b,", true, custom + L"*.a;*.b;)|*.a;*.b;||", L".a"},   // empty pieces dropped
        {L" .a, .b", true, custom + L"* .a;* .b;)|* .a;* .b;||", L" .a"},  // nothing trimmed
        {L"*", true, L"All Files(*.*)|*.*||", L""},
        {L"", true, L"All Files(*.*)|*.*||", L""},
        {nullptr, true, L"All Files(*.*)|*.*||", L""},
        {L"*,.txt", true, custom + L"**;*.txt;)|**;*.txt;||", L"*"},      // only "*" alone is all files
        // The 260-character buffers: the filter holds 259 characters and its end.
        {long120.c_str(), true, custom + L"*" + long120 + L";)|*" + long120 + L";||", long120},
        {long121.c_str(), false, L"", L""},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that the two long lists do not flood the output. The null list
        // needs its own text, as it cannot be made into a string.
        SCOPED_TRACE(c.list ? kbtest::Narrow(c.list).substr(0, 40) : "NULL");
        std::wstring filter, ext;
        EXPECT_EQ(kb::BuildSaveFilter(c.list, filter, ext), c.fits);
        EXPECT_EQ(kbtest::Narrow(filter), kbtest::Narrow(c.filter));
        EXPECT_EQ(kbtest::Narrow(ext), kbtest::Narrow(c.defExt));
        if (c.fits) {
            EXPECT_LE(filter.size(), 259u);
        }

        // The same list through the rule: the dialog gets exactly that, and a
        // list too long for the buffers fails without any dialog.
        ScriptedPrompts p;
        PromptsInstalled installed(&p);
        std::wstring target;
        // "name" is a relative form, so the rule must turn to the dialog, and the scripted dialog
        // says OK by default. The result therefore depends only on whether the filter fits.
        EXPECT_EQ(kb::ResolveSaveTarget(L"name", 0, nullptr, c.list, target), c.fits);
        EXPECT_EQ(p.dialogs, c.fits ? 1 : 0);
        if (c.fits) {
            EXPECT_EQ(kbtest::Narrow(p.filter), kbtest::Narrow(c.filter));
            EXPECT_EQ(kbtest::Narrow(p.defExt), kbtest::Narrow(c.defExt));
        }
    }
}

// Takes one window through minimised, maximised and destroyed, and uses a second window to show
// that invalid handles have no side effect.
TEST(SaveTarget, RestoreOwnerWindow) {
    HWND owner = gui::MakeOwnerWindow();
    ASSERT_NE(owner, nullptr);
    ::ShowWindow(owner, SW_MINIMIZE);
    // Without this check the test could pass on a window that was never minimised.
    ASSERT_TRUE(::IsIconic(owner));
    kb::RestoreOwnerWindow(owner);
    EXPECT_FALSE(::IsIconic(owner));
    EXPECT_TRUE(::IsWindowVisible(owner));
    // A window that is not minimised is left as it is.
    ::ShowWindow(owner, SW_MAXIMIZE);
    kb::RestoreOwnerWindow(owner);
    // A restore done without looking at the state first would bring the maximised window back to
    // normal size and fail here.
    EXPECT_TRUE(::IsZoomed(owner));
    // NULL and a handle that is no longer a window are ignored: a minimised
    // window of the same thread, the active one, stays minimised.
    HWND bystander = gui::MakeOwnerWindow();
    // Created while the owner still exists, so the two handles differ and the dead handle used
    // below cannot turn out to be this window's.
    ASSERT_NE(bystander, nullptr);
    ::DestroyWindow(owner);
    ASSERT_FALSE(::IsWindow(owner));
    ::ShowWindow(bystander, SW_MINIMIZE);
    ::SetActiveWindow(bystander);
    ASSERT_TRUE(::IsIconic(bystander));
    kb::RestoreOwnerWindow(nullptr);
    kb::RestoreOwnerWindow(owner);
    EXPECT_TRUE(::IsIconic(bystander));
    ::DestroyWindow(bystander);
}

// tvr_filewrite settles its target by the rule: the question, the dialog
// and the mode they leave behind.
TEST(SaveTarget, FileWriteFollowsTheRule) {
    kbtest::TempDir dir;
    std::wstring existing = dir / L"keep.txt";
    struct Case {
        const char* what;
        const wchar_t* path;
        int mode;
        bool yes, dialogOk;
        const wchar_t* extList;
        bool result;
        // Tells the modes apart: "new" is a replacement, "oldnew" an append, "old" an untouched
        // file.
        std::string existingAfter;   // the existing file's bytes afterwards
        bool chosenWritten;          // the dialog's file holds the text
        int asked, dialogs;
    };
    // The folders sub and dir do not exist when a case starts, so the cases that write here also
    // need the missing folders to be created on the way.
    const std::wstring chosen = dir / L"sub\\dir\\picked.txt";
    const Case cases[] = {
        {"mode 2, Yes replaces", existing.c_str(), 2, true, true, nullptr, true, "new", false, 1, 0},
        {"mode 2, No then cancel leaves it", existing.c_str(), 2, false, false, nullptr, false, "old", false, 1, 1},
        {"mode 2, No then another file", existing.c_str(), 2, false, true, nullptr, true, "old", true, 1, 1},
        {"mode 0 writes over without asking", existing.c_str(), 0, false, false, nullptr, true, "new", false, 0, 0},
        {"mode 1 appends without asking", existing.c_str(), 1, false, false, nullptr, true, "oldnew", false, 0, 0},
        {"bare name asks the dialog", L"keep.txt", 0, false, true, L".txt,.log", true, "old", true, 0, 1},
        {"bare name, dialog cancelled", L"keep.txt", 0, false, false, L".txt", false, "old", false, 0, 1},
        {"NULL path asks the dialog", nullptr, 2, false, true, nullptr, true, "old", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from "old" and without the sub folder, so no result can come from the
        // case before.
        ASSERT_TRUE(kbtest::WriteFileBytes(existing, "old"));
        kbtest::RemoveTree(dir / L"sub");
        ScriptedPrompts p;
        p.answerYes = c.yes;
        p.dialogOk = c.dialogOk;
        p.dialogChoice = chosen;
        PromptsInstalled installed(&p);
        EXPECT_EQ(tvr_filewrite(c.path, L"new", c.mode, L"ANSI", true, nullptr, c.extList), c.result);
        EXPECT_EQ(kbtest::ReadFileBytes(existing), c.existingAfter);
        // For a case that must not write the chosen file, the missing file is expected to read as
        // empty.
        EXPECT_EQ(kbtest::ReadFileBytes(chosen), c.chosenWritten ? "new" : "");
        EXPECT_EQ(p.asked, c.asked);
        EXPECT_EQ(p.dialogs, c.dialogs);
    }
    // A NULL text fails before any question or dialog.
    ScriptedPrompts p;
    PromptsInstalled installed(&p);
    // The path is null as well, which with a real text would open the dialog, as the last case
    // above shows. The zero count below thus proves that the text is checked first.
    EXPECT_FALSE(tvr_filewrite(nullptr, nullptr, 2, L"UTF8", true, nullptr, nullptr));
    EXPECT_EQ(p.asked + p.dialogs, 0);
}
