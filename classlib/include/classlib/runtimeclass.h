// Run-time type records of the class-library layer: a class that declares one
// can be asked for its name and whether it derives from another class. Type
// information only: nothing is created or serialised through it.
#pragma once

#include <cstring>

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;

    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base) return true;
        return false;
    }
};

// Inside a class body: the record and its accessor.
#define CLASSLIB_DECLARE_RUNTIME_CLASS(name)          \
public:                                               \
    static const CRuntimeClass class##name;           \
    const CRuntimeClass* GetRuntimeClass() const override;

// In one source file: the record of name, derived from base (a class that
// has a record of its own).
#define CLASSLIB_IMPLEMENT_RUNTIME_CLASS(name, base)                                             \
    const CRuntimeClass name::class##name = {#name, sizeof(name), &base::class##base};         \
    const CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }
