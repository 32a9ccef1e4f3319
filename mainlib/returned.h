// Returned blocks: everything the library hands to the host is a block from
// this module's own malloc heap, zero-filled, with room for a terminator;
// the host gives it back through freememory (freememoryarray for lists).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "exportguard.h"   // Guarded: no exception leaves an export

namespace kb {

// A zero-filled block of the given size (at least one byte); NULL when the
// heap is exhausted.
void* AllocReturnedBlock(size_t bytes);

// Gives a block of this module's heap back (what freememory does).
void FreeReturnedBlock(void* block);

// A list of fixed-size records copied into one returned block (freed with
// freememory). Stores the block through out and returns the number of
// records; 0 with out untouched for an empty list or an exhausted heap.
template <typename Record>
int ReturnRecordBlock(const std::vector<Record>& records, void** out) {
    if (records.empty()) return 0;
    void* block = AllocReturnedBlock(records.size() * sizeof(Record));
    if (!block) return 0;
    std::memcpy(block, records.data(), records.size() * sizeof(Record));
    *out = block;
    return static_cast<int>(records.size());
}

// Wide text with its terminator in a new returned block.
wchar_t* ReturnWideText(const std::wstring& text);

// Wide text in a zero-filled returned block of exactly chars wide
// characters (at least one), cut to chars - 1 so the terminator stays.
wchar_t* ReturnWideTextIn(const std::wstring& text, size_t chars);

// Narrow text (UTF-8, ANSI or ASCII bytes) with its terminator.
char* ReturnNarrowText(const std::string& text);

// Frees the first count blocks of the array (NULL ones skipped), then the
// array; nothing for a NULL array.
void FreeReturnedArray(void** blocks, int count);

// Width of each text block of a returned string array, in wide characters.
constexpr size_t kReturnedStringChars = 260;

// Builds a returned string array: a block of pointers, each to a 260-wide-
// character block holding one text (cut at 259 characters). Stores the
// array through out and returns the number of texts; 0 and NULL for none.
int ReturnStringArray(const std::vector<std::wstring>& texts, wchar_t*** out);

}  // namespace kb
