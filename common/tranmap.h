// TranMap: a control's received payloads by data key. The map owns them:
// Take() hands one over to the caller, the destructor (or DeleteAll) deletes
// what is left. No lock of its own; the HTTP server guards it with one.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "commdata.h"

class TranMap {
public:
    TranMap() = default;
    ~TranMap() { DeleteAll(); }
    TranMap(const TranMap&) = delete;
    TranMap& operator=(const TranMap&) = delete;

    // Stores data under key (an existing entry with that key is replaced).
    void SetAt(const wchar_t* key, CKTcpCommData* data) {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            delete it->second;
            it->second = data;
        } else {
            m_map.emplace(key, data);
        }
    }
    // Removes the entry and hands it over; NULL when the key is unknown.
    CKTcpCommData* Take(const wchar_t* key) {
        auto it = m_map.find(key ? key : L"");
        if (it == m_map.end()) return nullptr;
        CKTcpCommData* d = it->second;
        m_map.erase(it);
        return d;
    }
    // Removes and deletes one entry; false when the key is unknown.
    bool RemoveKey(const wchar_t* key) {
        CKTcpCommData* d = Take(key);
        delete d;
        return d != nullptr;
    }
    bool Contains(const wchar_t* key) const { return m_map.count(key ? key : L"") != 0; }
    // The entry for key, still owned by the map; NULL when the key is unknown.
    const CKTcpCommData* Lookup(const wchar_t* key) const {
        auto it = m_map.find(key ? key : L"");
        return it == m_map.end() ? nullptr : it->second;
    }
    int GetCount() const { return static_cast<int>(m_map.size()); }
    // Deletes every entry; each key is shown to beforeDelete first.
    void DeleteAll(const std::function<void(const std::wstring&)>& beforeDelete = nullptr) {
        for (auto& kv : m_map) {
            if (beforeDelete) beforeDelete(kv.first);
            delete kv.second;
        }
        m_map.clear();
    }

private:
    std::unordered_map<std::wstring, CKTcpCommData*> m_map;
};
