#include "returned.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "kelmobrowser.h"

namespace kb {

void* AllocReturnedBlock(size_t bytes) { return std::calloc(bytes ? bytes : 1, 1); }
void FreeReturnedBlock(void* block) { std::free(block); }

wchar_t* ReturnWideText(const std::wstring& text) {
    auto* p = static_cast<wchar_t*>(AllocReturnedBlock((text.size() + 1) * sizeof(wchar_t)));
    if (p) wmemcpy(p, text.data(), text.size());
    return p;
}

wchar_t* ReturnWideTextIn(const std::wstring& text, size_t chars) {
    if (chars == 0) chars = 1;
    auto* p = static_cast<wchar_t*>(AllocReturnedBlock(chars * sizeof(wchar_t)));
    // With chars 4, a text of 5 characters is cut to 3 and the last unit stays zero.
    if (p) wmemcpy(p, text.data(), text.size() < chars ? text.size() : chars - 1);
    return p;
}

char* ReturnNarrowText(const std::string& text) {
    auto* p = static_cast<char*>(AllocReturnedBlock(text.size() + 1));
    if (p) std::memcpy(p, text.data(), text.size());
    return p;
}

void FreeReturnedArray(void** blocks, int count) {
    if (!blocks) return;
    for (int i = 0; i < count; ++i) std::free(blocks[i]);
    std::free(blocks);
}

int ReturnStringArray(const std::vector<std::wstring>& texts, wchar_t*** out) {
    if (!out) return 0;
    *out = nullptr;
    if (texts.empty()) return 0;
    auto** arr = static_cast<wchar_t**>(AllocReturnedBlock(texts.size() * sizeof(wchar_t*)));
    if (!arr) return 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        arr[i] = static_cast<wchar_t*>(AllocReturnedBlock(kReturnedStringChars * sizeof(wchar_t)));
        if (!arr[i]) {
            // Entries before i are the ones allocated so far, so exactly those are freed along
            // with the array.
            FreeReturnedArray(reinterpret_cast<void**>(arr), static_cast<int>(i));
            return 0;
        }
        size_t n = texts[i].size() < kReturnedStringChars - 1 ? texts[i].size() : kReturnedStringChars - 1;
        wmemcpy(arr[i], texts[i].data(), n);
    }
    *out = arr;
    return static_cast<int>(texts.size());
}

}  // namespace kb

KB_API void freememory(void* block) { kb::FreeReturnedBlock(block); }

KB_API void freememoryarray(void** blocks, int count) { kb::FreeReturnedArray(blocks, count); }
