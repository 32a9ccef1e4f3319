// tvr_base64decodeex: base64 text from the host saved where the save-target
// rule settles it.
#include "base64text.h"
#include "docfiles.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "savetarget.h"

using namespace kb;

KB_API bool tvr_base64decodeex(const wchar_t* text, const wchar_t* targetPath, int mode, HWND owner) {
    return Guarded(false, [&] {
        if (!text || !*text) return false;
        std::wstring target;
        if (!ResolveSaveTarget(targetPath, mode, owner, nullptr, target)) return false;
        std::vector<uint8_t> bytes;
        Base64DecodeText(text, bytes, nullptr);
        return WriteTargetWithFolder(target, bytes.data(), bytes.size());
    });
}
