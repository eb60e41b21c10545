// The random sources: verify-only cryptographic contexts over the kernel's random generator.
#include "host/os/crypto.h"

#include <errno.h>
#include <sys/random.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace host {

namespace {

// Hands out verify-only contexts as plain numbers and fills buffers from getrandom. Acquiring
// takes the next number and records it as held, and releasing removes it. CryptGenRandom first
// checks that its number is held and then shares the path of CeGenRandom, which needs no context.
// One mutex guards the list and the counter; no random bytes are drawn under it.
struct Providers {
    std::mutex Mutex;
    std::vector<HCRYPTPROV> Held;
    HCRYPTPROV Next = 1;
};

Providers& AllProviders()
{
    // Allocated once and not destroyed, so calls made while the process exits still find a working
    // mutex and list.
    static Providers* const providers = new Providers;
    return *providers;
}

bool IsHeld(HCRYPTPROV provider)
{
    std::lock_guard<std::mutex> hold(AllProviders().Mutex);
    return std::find(AllProviders().Held.begin(), AllProviders().Held.end(), provider) != AllProviders().Held.end();
}

bool FillRandom(uint8_t* buffer, DWORD length)
{
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on from done until length is reached. A length of 0 succeeds at once.
    for (DWORD done = 0; done < length;) {
        const ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += DWORD(n);
    }
    return true;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container, const char16_t*,
                          DWORD providerType, DWORD flags)
{
    if (!provider) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (providerType != PROV_RSA_FULL) {
        SetLastError(NTE_BAD_PROV_TYPE);
        return FALSE;
    }
    // CRYPT_SILENT is masked out before the comparison: 0xF0000040 becomes 0xF0000000 and passes.
    // An empty container name counts as none.
    if ((flags & ~CRYPT_SILENT) != CRYPT_VERIFYCONTEXT || (container && *container)) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(AllProviders().Mutex);
    *provider = AllProviders().Next++;
    AllProviders().Held.push_back(*provider);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD)
{
    std::lock_guard<std::mutex> hold(AllProviders().Mutex);
    auto it = std::find(AllProviders().Held.begin(), AllProviders().Held.end(), provider);
    if (it == AllProviders().Held.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    AllProviders().Held.erase(it);
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, uint8_t* buffer)
{
    if (!IsHeld(provider)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CeGenRandom(length, buffer);
}

BOOL CeGenRandom(DWORD length, uint8_t* buffer)
{
    if (!buffer && length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!FillRandom(buffer, length)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

int CryptModelHeldContexts()
{
    std::lock_guard<std::mutex> hold(AllProviders().Mutex);
    return int(AllProviders().Held.size());
}

}  // namespace host
