// Wireless MMX templates of the code generator's clients (the blit generators) and of its
// tests: the assembler's word for the instruction with every register field 0, its
// condition field replaced by the operand layout the emitters read (runtime/codegen.h).
// The encoding tests check every one against the assembler.
#pragma once

struct IwmmxtTemplate {
    const char* Name;
    int Op;
};

// wRd = wRn (op) wRm, for CodeGenEmitOp3.
inline constexpr IwmmxtTemplate IWMMXT_THREE_REGISTER[] = {
    {"waddb", 0x7E000180}, {"waddh", 0x7E400180}, {"waddw", 0x7E800180},
    {"waddbss", 0x7E300180}, {"waddbus", 0x7E100180}, {"waddhss", 0x7E700180},
    {"waddhus", 0x7E500180}, {"waddwss", 0x7EB00180}, {"waddwus", 0x7E900180},
    {"wsubb", 0x7E0001A0}, {"wsubh", 0x7E4001A0}, {"wsubw", 0x7E8001A0},
    {"wsubbss", 0x7E3001A0}, {"wsubbus", 0x7E1001A0}, {"wsubhss", 0x7E7001A0},
    {"wsubhus", 0x7E5001A0}, {"wsubwss", 0x7EB001A0}, {"wsubwus", 0x7E9001A0},
    {"wsadb", 0x7E000120}, {"wsadh", 0x7E400120}, {"wsadbz", 0x7E100120},
    {"wsadhz", 0x7E500120}, {"wmacs", 0x7E600100}, {"wmacu", 0x7E400100},
    {"wmacsz", 0x7E700100}, {"wmacuz", 0x7E500100}, {"wpackhss", 0x7E700080},
    {"wpackhus", 0x7E500080}, {"wpackwss", 0x7EB00080}, {"wpackwus", 0x7E900080},
    {"wpackdss", 0x7EF00080}, {"wpackdus", 0x7ED00080}, {"wand", 0x7E200000},
    {"wandn", 0x7E300000}, {"wor", 0x7E000000}, {"wxor", 0x7E100000},
    {"wmulsl", 0x7E200100}, {"wmulsm", 0x7E300100}, {"wmulul", 0x7E000100},
    {"wmulum", 0x7E100100}, {"wmadds", 0x7EA00100}, {"wmaddu", 0x7E800100},
    {"wavg2b", 0x7E800000}, {"wavg2h", 0x7EC00000}, {"wavg2br", 0x7E900000},
    {"wavg2hr", 0x7ED00000}, {"wcmpeqb", 0x7E000060}, {"wcmpeqh", 0x7E400060},
    {"wcmpeqw", 0x7E800060}, {"wcmpgtub", 0x7E100060}, {"wcmpgtuh", 0x7E500060},
    {"wcmpgtuw", 0x7E900060}, {"wcmpgtsb", 0x7E300060}, {"wcmpgtsh", 0x7E700060},
    {"wcmpgtsw", 0x7EB00060}, {"wmaxub", 0x7E000160}, {"wmaxuh", 0x7E400160},
    {"wmaxuw", 0x7E800160}, {"wmaxsb", 0x7E200160}, {"wmaxsh", 0x7E600160},
    {"wmaxsw", 0x7EA00160}, {"wminub", 0x7E100160}, {"wminuh", 0x7E500160},
    {"wminuw", 0x7E900160}, {"wminsb", 0x7E300160}, {"wminsh", 0x7E700160},
    {"wminsw", 0x7EB00160}, {"wunpckilb", 0x7E1000E0}, {"wunpckilh", 0x7E5000E0},
    {"wunpckilw", 0x7E9000E0}, {"wunpckihb", 0x7E1000C0}, {"wunpckihh", 0x7E5000C0},
    {"wunpckihw", 0x7E9000C0}, {"wsrlh", 0x7E600040}, {"wsrlw", 0x7EA00040},
    {"wsrld", 0x7EE00040}, {"wsrah", 0x7E400040}, {"wsraw", 0x7E800040},
    {"wsrad", 0x7EC00040}, {"wsllh", 0x7E500040}, {"wsllw", 0x7E900040},
    {"wslld", 0x7ED00040}, {"wrorh", 0x7E700040}, {"wrorw", 0x7EB00040},
    {"wrord", 0x7EF00040},
};

// wRd = wRn shifted by the amount in wCGR0-3 (its number the third operand).
inline constexpr IwmmxtTemplate IWMMXT_SHIFT_BY_WCGR[] = {
    {"wsrlhg", 0x7E600140}, {"wsrlwg", 0x7EA00140}, {"wsrldg", 0x7EE00140},
    {"wsrahg", 0x7E400140}, {"wsrawg", 0x7E800140}, {"wsradg", 0x7EC00140},
    {"wsllhg", 0x7E500140}, {"wsllwg", 0x7E900140}, {"wslldg", 0x7ED00140},
    {"wrorhg", 0x7E700140}, {"wrorwg", 0x7EB00140}, {"wrordg", 0x7EF00140},
};

// WALIGNRn: wRd = (wRm:wRn) >> 8 x wCGRn.
inline constexpr int IWMMXT_WALIGNR[4] = {0x7E800020, 0x7E900020, 0x7EA00020, 0x7EB00020};

// The ARM flags from the SIMD flags, byte, halfword and word fields; CodeGenEmitOp2 with
// 15 and CODEGEN_WCASF. TEXTRC takes the field number in bits 0-2.
inline constexpr IwmmxtTemplate IWMMXT_FLAGS_TO_CPSR[] = {
    {"tandcb", 0x6E100130}, {"tandch", 0x6E500130}, {"tandcw", 0x6E900130},
    {"torcb", 0x6E100150},  {"torch", 0x6E500150},  {"torcw", 0x6E900150},
    {"textrcb", 0x6E100170}, {"textrch", 0x6E500170}, {"textrcw", 0x6E900170},
};

inline constexpr int IWMMXT_WADDH = 0x7E400180;
inline constexpr int IWMMXT_WADDHSS = 0x7E700180;
inline constexpr int IWMMXT_WAND = 0x7E200000;
inline constexpr int IWMMXT_WMULUL = 0x7E000100;
inline constexpr int IWMMXT_WMULUM = 0x7E100100;
inline constexpr int IWMMXT_WSUBH = 0x7E4001A0;
inline constexpr int IWMMXT_WPACKHUS = 0x7E500080;
inline constexpr int IWMMXT_WUNPCKILB = 0x7E1000E0;
inline constexpr int IWMMXT_WSRLHG = 0x7E600140;
inline constexpr int IWMMXT_WALIGNI = 0x7E000020;
// TMCR wCx, rn (CodeGenEmitOp2 with the control register first); TMRC rd, wCx.
inline constexpr int IWMMXT_TMCR = 0x1E000110;
inline constexpr int IWMMXT_TMRC = 0x6E100110;
inline constexpr int IWMMXT_TANDCH = 0x6E500130;
inline constexpr int IWMMXT_TORCB = 0x6E100150;
// wRd = rn, rm (CodeGenEmitOp3); rd, rn = wRm.
inline constexpr int IWMMXT_TMCRR = 0x4C400000;
inline constexpr int IWMMXT_TMRRC = 0x7C500000;
// Insert the ARM register into a field of wRd (CodeGenEmitImm with the field number).
inline constexpr int IWMMXT_TINSRB = 0x2E600010;
inline constexpr int IWMMXT_TINSRH = 0x2E600050;
inline constexpr int IWMMXT_TINSRW = 0x2E600090;
// Halfword shuffle by an 8-bit immediate.
inline constexpr int IWMMXT_WSHUFH = static_cast<int>(0x9E0001E0u);
inline constexpr int IWMMXT_WLDRD = static_cast<int>(0xFDD00100u);
inline constexpr int IWMMXT_WSTRD = static_cast<int>(0xFDC00100u);
inline constexpr int IWMMXT_WLDRH = static_cast<int>(0xFDD00000u);
