// Loads and stores of 16-, 24-, 32- and 64-bit unsigned values in little- and big-endian byte
// order at any address (no alignment asked). The compilers turn each into one load or store
// and a byte swap where the target allows unaligned access, and into byte accesses elsewhere.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace byte_order_detail {

inline constexpr bool kLittleHost = std::endian::native == std::endian::little;
static_assert(kLittleHost || std::endian::native == std::endian::big, "mixed-endian host");

template <typename T>
[[gnu::always_inline]] inline T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
[[gnu::always_inline]] inline void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_detail

[[gnu::always_inline]] constexpr uint16_t ByteSwap16(uint16_t v) { return __builtin_bswap16(v); }
[[gnu::always_inline]] constexpr uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }
[[gnu::always_inline]] constexpr uint64_t ByteSwap64(uint64_t v) { return __builtin_bswap64(v); }

[[gnu::always_inline]] inline uint16_t LoadLe16(const void* p) {
    const uint16_t v = byte_order_detail::Load<uint16_t>(p);
    return byte_order_detail::kLittleHost ? v : ByteSwap16(v);
}
[[gnu::always_inline]] inline uint16_t LoadBe16(const void* p) {
    const uint16_t v = byte_order_detail::Load<uint16_t>(p);
    return byte_order_detail::kLittleHost ? ByteSwap16(v) : v;
}
[[gnu::always_inline]] inline uint32_t LoadLe32(const void* p) {
    const uint32_t v = byte_order_detail::Load<uint32_t>(p);
    return byte_order_detail::kLittleHost ? v : ByteSwap32(v);
}
[[gnu::always_inline]] inline uint32_t LoadBe32(const void* p) {
    const uint32_t v = byte_order_detail::Load<uint32_t>(p);
    return byte_order_detail::kLittleHost ? ByteSwap32(v) : v;
}
[[gnu::always_inline]] inline uint64_t LoadLe64(const void* p) {
    const uint64_t v = byte_order_detail::Load<uint64_t>(p);
    return byte_order_detail::kLittleHost ? v : ByteSwap64(v);
}
[[gnu::always_inline]] inline uint64_t LoadBe64(const void* p) {
    const uint64_t v = byte_order_detail::Load<uint64_t>(p);
    return byte_order_detail::kLittleHost ? ByteSwap64(v) : v;
}

// Three bytes: the value in the low 24 bits.
[[gnu::always_inline]] inline uint32_t LoadLe24(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}
[[gnu::always_inline]] inline uint32_t LoadBe24(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
}

[[gnu::always_inline]] inline void StoreLe16(void* p, uint16_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? v : ByteSwap16(v));
}
[[gnu::always_inline]] inline void StoreBe16(void* p, uint16_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? ByteSwap16(v) : v);
}
[[gnu::always_inline]] inline void StoreLe32(void* p, uint32_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? v : ByteSwap32(v));
}
[[gnu::always_inline]] inline void StoreBe32(void* p, uint32_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? ByteSwap32(v) : v);
}
[[gnu::always_inline]] inline void StoreLe64(void* p, uint64_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? v : ByteSwap64(v));
}
[[gnu::always_inline]] inline void StoreBe64(void* p, uint64_t v) {
    byte_order_detail::Store(p, byte_order_detail::kLittleHost ? ByteSwap64(v) : v);
}

// The low 24 bits of v in three bytes.
[[gnu::always_inline]] inline void StoreLe24(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
}
[[gnu::always_inline]] inline void StoreBe24(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 16);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v);
}

// Byte counts known only where the call is made: the value of the first n bytes
// (0 <= n <= sizeof(T)), and the low n bytes of v stored. With a constant n the compilers
// merge the byte accesses as they do for the fixed sizes above.
template <typename T = uint64_t>
[[gnu::always_inline]] inline T LoadLeN(const void* p, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    T v = 0;
    for (int i = 0; i < n; ++i)
        v |= T(b[i]) << (8 * i);
    return v;
}
template <typename T = uint64_t>
[[gnu::always_inline]] inline T LoadBeN(const void* p, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    T v = 0;
    for (int i = 0; i < n; ++i)
        v = T(v << 8) | b[i];
    return v;
}
template <typename T>
[[gnu::always_inline]] inline void StoreLeN(void* p, T v, int n) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; ++i)
        b[i] = uint8_t(v >> (8 * i));
}
