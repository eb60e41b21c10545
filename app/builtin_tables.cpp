// The built-in class tables in their fixed registration order, and the registration of those
// derived from given bases.
#include "app/builtin_tables.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "app/app_window.h"
#include "app/bench_results.h"
#include "app/playlist_view.h"
#include "audio/aac/aac_node.h"
#include "audio/speech/adpcm_codec.h"
#if NUVO_HAVE_AMR
#include "audio/speech/amr_codec.h"
#endif
#include "audio/dmo/dmo_codec.h"
#include "engine/equalizer.h"
#include "audio/speech/g711_codec.h"
#if NUVO_HAVE_GSM
#include "audio/speech/gsm_codec.h"
#endif
#include "audio/mp3/mp3_codec.h"
#include "audio/mp3/mp3_file_reader.h"
#if NUVO_HAVE_SPEEX
#include "audio/speech/speex_codec.h"
#endif
#include "engine/wave_output.h"
#include "audio/wma/wma_node.h"
#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/idct_codec.h"
#include "engine/null_outputs.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "h264/avc_node.h"
#include "library/db.h"
#include "library/library_host.h"
#include "framework/node_tree.h"
#include "h264/avc_es_reader.h"
#include "nuvoui/batch.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/edit_list.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/grid.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/hotkey_list.h"
#include "nuvoui/library/field_list.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/library/media_properties.h"
#include "nuvoui/library/scan_list.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/list_view.h"
#include "nuvoui/menu.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/native_window.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/properties.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/slider.h"
#include "nuvoui/split.h"
#include "nuvoui/template.h"
#include "nuvoui/timer.h"
#include "nuvoui/widget.h"
#include "nuvoui/window_base.h"
#include "platform/advanced.h"
#include "platform/menulink_node.h"
#include "platform/profiles.h"
#include "sources/asf_reader.h"
#include "sources/playlists/asx_playlist.h"
#include "sources/avi_reader.h"
#include "sources/playlists/cue_reader.h"
#include "sources/net/http_stream.h"
#include "sources/playlists/line_playlists.h"
#include "sources/matroska/matroska_reader.h"
#include "sources/midi_reader.h"
#include "sources/mp4_reader.h"
#include "sources/mpeg_reader.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/nsv_reader.h"
#include "sources/ogg_reader.h"
#include "sources/playlists/playlist.h"
#include "sources/raw_reader.h"
#include "sources/playlists/rss_reader.h"
#include "sources/ts_stream.h"
#include "sources/video_es_reader.h"
#include "sources/vorbis_codec.h"
#include "sources/wav_reader.h"
#include "video/cram_codec.h"
#include "video/idct/sida.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/h263.h"
#include "video/mjpeg.h"
#include "video/mpeg1.h"
#include "video/image/png.h"
#include "video/image/tiff.h"
#include "video/mpeg4/msmpeg4.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/rle_codec.h"
#include "video/idct/sidc.h"
#include "video_out/ddraw_output.h"
#include "video_out/epson_output.h"
#include "video_out/gdi_output.h"
#include "video_out/overlay.h"
#include "video_out/imageon.h"
#include "video_out/intel2700.h"
#include "video_out/qtv_output.h"
#include "video_out/raw_frame_buffer.h"
#include "video_out/xscale_output.h"
#if NUVO_HAVE_FLAC
#include "sources/flac_reader.h"
#endif
#if NUVO_HAVE_MUSEPACK
#include "sources/musepack_reader.h"
#endif
#if NUVO_HAVE_WAVPACK
#include "sources/wavpack_reader.h"
#endif

// The readers and codecs on outside decoder libraries are left out of builds without the
// library.
#if NUVO_HAVE_FLAC
#define FLAC_READER_TABLE FlacReaderClassTable
#else
// A null table keeps the entry in its place, so the entries after it have the same index in builds
// with and without the library. Both loops of BuiltinRegisterDerived pass over a null table.
#define FLAC_READER_TABLE nullptr
#endif
#if NUVO_HAVE_MUSEPACK
#define MUSEPACK_READER_TABLE MusepackReaderClassTable
#else
#define MUSEPACK_READER_TABLE nullptr
#endif
#if NUVO_HAVE_GSM
#define GSM_CODEC_TABLE GsmClassTable
#else
#define GSM_CODEC_TABLE nullptr
#endif
#if NUVO_HAVE_AMR
#define AMR_NB_TABLE AmrNarrowbandClassTable
#define AMR_WB_TABLE AmrWidebandClassTable
#else
// AMR has two entries in the list, one per band, so both names need a null value here for the list
// to compile.
#define AMR_NB_TABLE nullptr
#define AMR_WB_TABLE nullptr
#endif
// Without the Speex decoder SPXL still reads Speex files.
#if NUVO_HAVE_SPEEX
#define SPEEX_TABLE SpeexClassTable
#else
// Unlike the other library entries, this one is never null: it switches to a different table, so
// the entry still contributes its file class to the registration.
#define SPEEX_TABLE SpeexFileClassTable
#endif
#if NUVO_HAVE_WAVPACK
#define WAVPACK_READER_TABLE WavPackReaderClassTable
#else
#define WAVPACK_READER_TABLE nullptr
#endif

// BuiltinRegisterDerived takes the classes from the tables themselves and does not read the
// strings, so a string that differs from its table changes nothing there. The array has a fixed
// size: an entry too many does not compile, while one too few leaves a zeroed entry at the end
// without an error. BUILTIN_NETWORK_START counts from 0 and so points at the "DBHS+DBHB+QYDB"
// entry; inserting an entry above that one means changing the constant too. Two entries, those
// starting with UIDS and DESK, carry a second table.
const BuiltinTable BuiltinTables[BUILTIN_TABLE_COUNT] = {
    {"ADVP", ADVPClassTable},
    {"TREE", TreeClassTable},
    {"FLOW+OUTP", FlowClassTable},
    {"CODC", CodecClassTable},
    {"VOUT", VOUTClassTable},
    {"AOUT", AOUTClassTable},
    {"FMTB", ReaderClassTable},
    {"IDCT+CCID", IdctClassTable},
    {"OVLA", OverlayClassTable},
    {"PRF_", PRF_ClassTable},
    {"PAYL", PAYLClassTable},
    {"DBHS+DBHB+QYDB", LibraryClassTable},
    {"EQUA+EQPR", EqualizerClassTable},
    {"NETW", NETWClassTable},
    {"NULA+NULV", NullOutputClassTable},
    {"FMTL", PlaylistClassTable},
    {"RAWA", RawAudioClassTable},
    {"RAWI", RawImageClassTable},
    {"MNLR", MNLRClassTable},
    {"TIMR+SYST", ClockClassTable},
    {"FMNG+MTRD", FormatManagerTable},
    {"WAVT+WAVE", WaveOutputClassTable},
    {"ADMO+WMV_+WMS_+WMVA+WMA_+WMAV+WMP3", DmoClassTable},
    {"GDI_", GdiOutputClassTable},
    {"DIRC", DirectOutputClassTable},
    {"S1D1", EpsonOutputClassTable},
    {"XSCD+XSC2+XSL2", XScaleClassTable},
    {"QYB_+DBIX+QYT_+QYF_", DatabaseBaseClassTable},
    {"RASF+RASH+RASM", AsfReaderClassTable},
    {"RAVI", AviReaderClassTable},
    {"MP4F", Mp4ReaderClassTable},
    {"MPEG", MpegReaderClassTable},
    {"RNSV", NsvReaderClassTable},
    {"TSST+TSFM", TsClassTable},
    {"RWAV+RAIF", WavReaderClassTable},
    {"MATR", MatroskaReaderClassTable},
    {"ADPC+ADMS+ADIM+ADIQ+G726", AdpcmClassTable},
    {"LAW_+ALAW+ULAW", G711ClassTable},
    {"SIDC", SidcClassTable},
    {"RASX", AsxClassTable},
    {"PLS_", PlsClassTable},
    {"M3U_", M3uClassTable},
    {"RSS_", RssPlaylistClassTable},
    {"CUES", CuePlaylistClassTable},
    {"DRAW", DDrawOutputClassTable},
    {"QTVO", QtvOutputClassTable},
    {"RLE_", RleClassTable},
    {"UIGD", WidgetClassTable},
    {"UIMD+UIWB", WindowBaseClassTable},
    {"UICO", ControlClassTable},
    {"UIME", MenuClassTable},
    {"UIHK", HotKeyClassTable},
    {"UDSK+UIDT", DesktopBaseClassTable},
    {"UIDR", DrawBaseClassTable},
    {"UIFI", FillClassTable},
    {"UILA", LabelClassTable},
    {"UICR", CircleClassTable},
    {"UIPY", PolyClassTable},
    {"UIBT", ButtonClassTable},
    {"UISL+UITH", SliderClassTable},
    {"UIEN", EnumBoxClassTable},
    {"UIEL", EnumListClassTable},
    {"UIAP+UIVW", AppWindowClassTable},
    {"UILV+UILH", ListViewClassTable},
    {"UIGR", GridClassTable},
    {"UITE+UIIN+UIPT", TemplateClassTable},
    {"UIMB", MenuBarClassTable},
    {"UIPB+UIPA", PageBrowserClassTable},
    {"UIPM", PopupMenuClassTable},
    {"UIDG+UIID+UIDV+UIED+UIUR+UITK", DialogClassTable},
    {"UISP+UISB+UISI", SplitClassTable},
    {"UIDL+UIFS", FieldListClassTable},
    {"UIDB", LibraryBrowserClassTable},
    {"UIDS+UISC+UISS+PODF", SourcesBrowserClassTable, ScanListClassTable},
    {"UIMP", MediaPropClassTable},
    {"UISA", ScrollAreaClassTable},
    {"UITX", TextClassTable},
    {"UIHL", HotKeyListClassTable},
    {"UIHC", HotKeyCaptureClassTable},
    {"UIPG+UIPF", ProgressClassTable},
    {"UIIT+UIRT", EditListClassTable},
    {"UIPR", PropertiesClassTable},
    {"UIST", SettingsClassTable},
    {"UIFD+UIFL", FileDialogClassTable},
    {"UIPL", PlaylistViewClassTable},
    {"UIBE", BenchResultsClassTable},
    {"UILT", IdleTaskClassTable},
    {"BATC", BatchClassTable},
    {"DESK+UDSB+UIW_+UITM+UIIL+UIWM+UIWS+UISY", DeskClassTable, NativeWindowClassTable},
    {"UIEB+UFEP", FepClassTable},
    {"UIBB", BitmapBaseClassTable},
    {"UIIM", ImageWidgetClassTable},
    {"UIBM", BitmapClassTable},
    {"AMRN+AMFN", AMR_NB_TABLE},
    {"AMRW+AMFW", AMR_WB_TABLE},
    {"AHI_", ImageonClassTable},
    {"270I+270G", Intel2700ClassTable},
    {"MVES", VideoEsReaderClassTable},
    {"MPG1", Mpeg1ClassTable},
    {"MP4B", Mpeg4BaseClassTable},
    {"DIVX", DivxClassTable},
    {"MP43", Msmpeg4ClassTable},
    {"H263+I263", H263ClassTable},
    {"SIDA", SidaClassTable},
    {"MP3D", Mp3DecoderClassTable},
    {"MP3_", Mp3FileClassTable},
    {"GSMC+GSMS", GSM_CODEC_TABLE},
    {"NAAC+AAC_", AacClassTable},
    {"AVC_", AvcClassTable},
    {"RAVC", AvcEsReaderClassTable},
    {"WMAD+WMAF", WmaClassTable},
    {"PNG_+RPNG", PngClassTable},
    {"MJPG+RJPG+WJPG", MjpegFamilyClassTable},
    {"TIFF+RTIF", TiffClassTable},
    {"CRAM", CramClassTable},
    {"MPCF", MUSEPACK_READER_TABLE},
    {"FLAC", FLAC_READER_TABLE},
    {"SPEX+SPXL", SPEEX_TABLE},
    {"WVPF", WAVPACK_READER_TABLE},
    {"OGGV", OggReaderClassTable},
    {"OGGE", EmbeddedVorbisClassTable},
    {"OGGP", PackedVorbisClassTable},
    {"VORV", VorbisDecoderClassTable},
    {"MELO", MidiReaderClassTable},
    {"TCP_+UDP_+SRVT", NetStreamClassTable},
    {"HTTP+MMSH", HttpStreamClassTable},
};

namespace {

// No class hierarchy of the program is deeper than this; it ends a walk over a broken table.
constexpr int kBuiltinMaxDepth = 64;

// Calls fn(class, parent) for each class the table declares, as the registry reads them.
template <class Fn>
void ForEachDeclaredClass(const NodeMeta* table, Fn fn) {
    // A table is a run of class blocks, each opened by a META_CLASS entry with the class in its
    // Data and closed by a META_END entry with the parent in its Data. BenchResultsClassTable, for
    // instance, is a single block that yields (UIBE, UILV). A null table, or one that does not
    // begin with a class entry, yields nothing.
    for (const NodeMeta* e = table; e && MetaKind(e->Key) == META_CLASS;) {
        const NodeMeta* end = e + 1;
        // The scan has no other limit than the end entry, so a block without one would be read
        // past its array.
        while (MetaKind(end->Key) != META_END)
            ++end;
        fn(FourCC(e->Data), FourCC(end->Data));
        // An end entry with id 0 closes the whole table, any other id only its block. The test has
        // to come before the step to end + 1, which after the last block lies outside the array.
        if (MetaId(end->Key) == 0)
            break;
        e = end + 1;
    }
}

}  // namespace

// Works in three passes: it collects the parent and entry index of the declared classes, marks the
// entries needed, then registers the marked ones. The unit is the entry, not the class, so classes
// that merely share an entry with a wanted one are registered with it. With UILV as the base, UIBE
// is found through its parent, and the entries of UIBE, UILV and the ancestors of UILV are marked.
void BuiltinRegisterDerived(Context* ctx, std::initializer_list<FourCC> bases) {
    // Each built-in class with its parent and the entry that declares it.
    std::map<FourCC, std::pair<FourCC, size_t>> declared;
    // Both tables of an entry are collected under the same index, so a class in the second table
    // brings in the first as well.
    for (size_t i = 0; i < BUILTIN_TABLE_COUNT; ++i)
        for (const NodeMeta* table : {BuiltinTables[i].Table, BuiltinTables[i].Next})
            ForEachDeclaredClass(table, [&](FourCC id, FourCC parent) {
                // emplace does not overwrite: if two tables declare the same class, the parent and
                // index from the earlier entry count.
                declared.emplace(id, std::make_pair(parent, i));
            });
    // One flag per entry, so an ancestor reached from many classes is still registered once.
    std::vector<bool> wanted(BUILTIN_TABLE_COUNT, false);
    // The map runs in FourCC order, which has no effect on the result because this loop does no
    // more than set flags.
    for (const auto& entry : declared) {
        // The entry indices of the class and of its ancestors, gathered before it is known whether
        // a base lies among them.
        std::vector<size_t> chain;
        bool derived = false;
        FourCC at = entry.first;
        // Starts at the class itself, so a base counts as derived from itself. The walk ends at a
        // parent of 0, at a class the tables do not declare, or after kBuiltinMaxDepth steps,
        // which also stops a cycle of parents.
        for (int depth = 0; at && depth < kBuiltinMaxDepth; ++depth) {
            // The flag stays set once a base is met, and the walk goes on, since the ancestors
            // above the base are needed too. The test comes before the lookup, so a base that no
            // built-in table declares still matches when it is the parent of a class here.
            derived = derived || std::find(bases.begin(), bases.end(), at) != bases.end();
            const auto found = declared.find(at);
            if (found == declared.end())
                break;
            // The pair holds the parent first and the entry index second: the index goes into the
            // chain, the parent is the next class to look at.
            chain.push_back(found->second.second);
            at = found->second.first;
        }
        // Marks the whole chain at once. A class with no base above it leaves no flags, though its
        // ancestors may still be marked through another class.
        if (derived)
            for (size_t i : chain)
                wanted[i] = true;
    }
    // Goes by index rather than by the order of discovery, which keeps the registration order of
    // the full list for whatever subset was marked. The null test covers entries left out of the
    // build and the many that have no second table.
    for (size_t i = 0; i < BUILTIN_TABLE_COUNT; ++i)
        if (wanted[i])
            for (const NodeMeta* table : {BuiltinTables[i].Table, BuiltinTables[i].Next})
                if (table)
                    ClassRegisterTable(ContextNode(ctx), table);
}
