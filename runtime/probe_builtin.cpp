// The built-in probes, one expression per format.
#include "runtime/probe.h"


// Pairs the four-character code of each built-in format class with the probe expression that
// recognises it. The table is constant data: nothing is evaluated here, and ProbeBuiltinFind hands
// an expression out as text for the probe interpreter. Adjacent literals join into one string, so
// an expression split over several lines must keep its brackets and commas balanced across the
// pieces. The size is fixed at 20 here and in the header; with fewer entries the remainder would
// be zero-filled and carry null expressions.
const ProbeBuiltin PROBE_BUILTINS[20] = {
    {FCC("RASF"), u"and(eq(le32,0x75B22630),eq(le32(4),0x11CF668E),eq(le32(8),0xAA00D9A6),"
                  u"eq(le32(12),0x6CCE6200))"},
    {FCC("RASH"), u"scan(4096,and(eq(le16,0x4824),eq(le32(12),0x75B22630),"
                  u"eq(le32(16),0x11CF668E),eq(le32(20),0xAA00D9A6),eq(le32(24),0x6CCE6200)),"
                  u"!eq(le16,0x4D24),fwd(add(4,le16(2))))"},
    {FCC("RAVI"), u"and(eq(le32,'RIFF'),or(eq(le32(8),'AVI '),eq(le32(8),'AVIX')))"},
    {FCC("MP4F"), u"scan(4096,or(eq(le32(4),'moov'),eq(le32(4),'wide'),eq(le32(4),'free'),"
                  u"eq(le32(4),'mdat'),eq(le32(4),'pnot'),eq(le32(4),'prfl'),"
                  u"eq(le32(4),'udta')),!or(eq(le32(4),'ftyp'),eq(le32(4),'skip')),fwd(be32))"},
    {FCC("MPEG"), u"or(and(eq(le32,'RIFF'),eq(le32(8),'CDXA')),scan(20,or(eq(be32,0x1BA),"
                  u"eq(be32,0x1BB),eq(be32,0x1BC),eq(be32,0x1BD),eq(be32,0x1BE),eq(be32,0x1BF),"
                  u"eq(mask(be32,~0xF),0x1E0),eq(mask(be32,~0xF),0x1C0)),"
                  u"eq(mask(be32,~0xFF),0x100),fwd))"},
    {FCC("RNSV"), u"or(eq(le32,'NSVf'),eq(le32,'NSVs'))"},
    {FCC("TSST"), u"or(scan(4096,0,ne(byte,0x47),fwd(188),1),scan(4096,0,ne(byte,0x47),"
                  u"fwd(192),1),scan(4096,0,ne(byte,0x47),fwd(204),1)))"},
    {FCC("TSFM"), u"eq(le32,'{TS}')"},
    {FCC("RWAV"), u"and(eq(le32(8),'WAVE'),or(eq(le32,'RIFF'),eq(le32,'RMP3'),"
                  u"eq(le32,'SDSS')))"},
    {FCC("RAIF"), u"and(eq(le32,'FORM'),eq(le32(8),'AIFF'))"},
    {FCC("MATR"), u"and(eq(le32,0xA3DF451A),scan(64,and(eq(le32,'matr'),eq(le32(4),'oska')),"
                  u"0,fwd))"},
    {FCC("RASX"), u"and(text,scan(64,stri('<ASX'),0,fwd))"},
    {FCC("PLS_"), u"and(text,scan(64,stri('[playlist]'),0,fwd))"},
    {FCC("M3U_"), u"and(text,gt(512,length),or(eq(lines,1),eq(lines,0)))"},
    {FCC("RSS_"), u"and(text,scan(512,stri('<rss '),0,fwd))"},
    {FCC("OGGV"), u"eq(le32,'OggS')"},
    {FCC("RPNG"), u"and(eq(be32,0x89504E47),eq(be32(4),0x0D0A1A0A))"},
    {FCC("RJPG"), u"eq(mask(be32,~0xFF),0xFFD8FF00)"},
    {FCC("WJPG"), u"and(eq(le16,0x2D2D),scan(64,stri('image/jpeg'),0,fwd))"},
    {FCC("MVES"), u"or(eq(mask(be32,~0x3FF),0x8000),scan(20,or(eq(be32,0x1B3),"
                  u"eq(be32,0x1B0)),eq(mask(be32,~0xFF),0x100),fwd))"},
};

// Linear search that compares whole codes, so padding counts: a three-letter class is found as
// 'PLS_', the form StrToFourCC builds from "PLS". The result points at static text that the caller
// must not free.
const WChar* ProbeBuiltinFind(FourCC cls) {
    for (const ProbeBuiltin& b : PROBE_BUILTINS)
        if (b.Class == cls)
            return b.Expression;
    // A code of 0, which StrToFourCC returns for empty text, ends here too, since no entry has it.
    return nullptr;
}
