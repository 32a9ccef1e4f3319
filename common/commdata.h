// A received payload while it waits in a control's data map: the bytes
// followed by one zero byte, so that they read as text up to the first zero.
// The sender fields are filled by the libraries that know a sender.
#pragma once

#include <cstring>
#include <cwchar>
#include <new>

class CKTcpCommData {
public:
    CKTcpCommData() = default;
    virtual ~CKTcpCommData() {
        delete[] m_pData;
        m_pData = nullptr;
        m_nLength = 0;
    }
    CKTcpCommData(const CKTcpCommData&) = delete;
    CKTcpCommData& operator=(const CKTcpCommData&) = delete;

    // Copies the payload; false when data is NULL or memory is short.
    bool SetData(const char* data, int length) {
        if (!data || length < 0) return false;
        char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 1];
        if (!copy) return false;
        if (length > 0) memcpy(copy, data, static_cast<size_t>(length));
        copy[length] = '\0';
        delete[] m_pData;
        m_pData = copy;
        m_nLength = length;
        return true;
    }
    void SetSender(const wchar_t* ipAddr, int portNo) {
        wcsncpy(m_szIpAddr, ipAddr ? ipAddr : L"", 15);
        m_szIpAddr[15] = L'\0';
        m_nPortNo = portNo;
    }

    char* m_pData = nullptr;
    int m_nLength = 0;
    wchar_t m_szIpAddr[16] = {};
    int m_nPortNo = 0;
};

// The UDP endpoint's payloads have the same shape.
class CKUdpCommData : public CKTcpCommData {};
