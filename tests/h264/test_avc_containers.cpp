// One CAVLC stream with B pictures in four files: raw Annex B (.264), MP4 (avcC, length-prefixed
// units), Matroska and AVI. Each runs from its reader through `AVC_` into the capture video
// output, which hashes every delivered picture with its pitch and crop; the pictures equal
// ffmpeg's framemd5 of the raw stream.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_node.h"
#include "tests/tools/framemd5.h"
#include "tests/tools/video_rig.h"

namespace avc_containers_test {

TEST(AvcContainers, EveryFramingGivesFfmpegsPictures) {
    const struct {
        const char* Name;
        const char* Extension;
        size_t Pictures;
        int Width, Height;
    } cases[] = {{"clip", ".264", 20, 176, 144}, {"clip", ".mp4", 20, 176, 144},
                 {"clip", ".mkv", 20, 176, 144}, {"clip", ".avi", 20, 176, 144},
                 {"crop", ".264", 8, 170, 134},  {"crop", ".mp4", 8, 170, 134}};
    for (const auto& c : cases) {
        const std::string base = std::string(H264_CONTAINER_FIXTURES) + "/" + c.Name;
        SCOPED_TRACE(base + c.Extension);
        const std::vector<std::string> want = Framemd5Column(base + ".framemd5");
        ASSERT_EQ(want.size(), c.Pictures);
        const VideoRigResult r = VideoRigRun(base + c.Extension, {});
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Codec, CLASS_AVC_);
        EXPECT_EQ(r.Format.Width, c.Width);
        EXPECT_EQ(r.Format.Height, c.Height);
        std::vector<std::string> ours;
        for (const VideoPicture& p : r.Pictures)
            ours.push_back(VideoMd5(p.Bytes));
        EXPECT_EQ(ours, want);
    }
}

}  // namespace avc_containers_test
