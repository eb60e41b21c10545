// The random sources of the system as a software model: a cryptographic provider that hands
// out verify-only contexts, and the kernel's random generator. Both draw from the operating
// system's random source.
#pragma once

#include <cstdint>

#include "host/os/types.h"

namespace host {

using HCRYPTPROV = uintptr_t;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_SILENT = 0x40;

constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;

// Only verify-only contexts (CRYPT_VERIFYCONTEXT, optionally CRYPT_SILENT, no container) of
// PROV_RSA_FULL exist: other flags fail with NTE_BAD_FLAGS, other types with
// NTE_BAD_PROV_TYPE. The provider name is ignored.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container,
                          const char16_t* providerName, DWORD providerType, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a context that is not held.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// Fills the buffer with random bytes; FALSE with ERROR_INVALID_HANDLE for a context that is
// not held.
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, uint8_t* buffer);
// The kernel's generator: fills the buffer.
BOOL CeGenRandom(DWORD length, uint8_t* buffer);

// For tests: the number of contexts held now.
int CryptModelHeldContexts();

}  // namespace host
