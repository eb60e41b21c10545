/*
 * Checks how mount points are judged removable, using a made-up mountinfo text and a small sysfs
 * tree built in the temporary folder. A mount line gives a device number, the link under dev/block
 * leads from it to the device's folder, and the removable flag is found there or at the disk
 * above.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/volume.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

using VolumeTest = TempFolder;

TEST_F(VolumeTest, RemovableMountsComeFromMountinfoAndSysfs)
{
    // Two disks (sda fixed, sdb removable) with partitions, and a whole-disk card (mmcblk0).
    const std::string sys = Root + "/sys";
    // Partitions are folders inside their disk. Only the disks get a "removable" file, so the
    // answer for a partition has to come from its parent.
    for (const char* folder : {"block/sda/sda1", "block/sda/sda2", "block/sdb/sdb1",
                               "block/mmcblk0", "dev/block"})
        std::filesystem::create_directories(sys + "/" + folder);
    Write("sys/block/sda/removable", "0\n");
    Write("sys/block/sda/sda1/partition", "1\n");
    Write("sys/block/sda/sda2/partition", "2\n");
    Write("sys/block/sdb/removable", "1\n");
    Write("sys/block/sdb/sdb1/partition", "1\n");
    Write("sys/block/mmcblk0/removable", "1\n");
    for (const auto& [device, target] : {std::pair{"8:1", "sda/sda1"}, {"8:2", "sda/sda2"},
                                         {"8:17", "sdb/sdb1"}, {"179:0", "mmcblk0"}})
        ASSERT_EQ(symlink((std::string("../../block/") + target).c_str(),
                          (sys + "/dev/block/" + device).c_str()), 0);

    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/user/MY\\040CARD rw,nosuid shared:2 - vfat /dev/sdb1 rw\n"
        "41 22 179:0 / /mnt/sd rw - vfat /dev/mmcblk0 rw\n"
        "42 22 0:45 / /mnt/tmp rw - tmpfs tmpfs rw\n"
        "43 22 8:2 / /mnt/shadowed rw - ext4 /dev/sda2 rw\n"
        "44 43 8:17 / /mnt/shadowed rw - vfat /dev/sdb1 rw\n"
        "45 22 8:17 /sub /mnt/bound rw - vfat /dev/sdb1 rw\n"
        "46 22 8:2 / /mnt/data rw - ext4 /dev/sda2 rw";
    struct Case {
        const char* Path;
        bool Removable;
    };
    // Only an exact mount point counts: "/media/user/MY" is merely the start of one, and "/mnt"
    // just a folder above others.
    const Case cases[] = {
        {"/", false},
        {"/media/user/MY CARD", true},
        {"/media/user/MY", false},
        {"/mnt/sd", true},
        {"/mnt/tmp", false},
        {"/mnt/shadowed", true},
        {"/mnt/bound", true},
        {"/mnt/data", false},
        {"/mnt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRemovableMount(mountinfo, c.Path, sys), c.Removable) << c.Path;
    // The list keeps the order of the mountinfo lines and names the doubly mounted place once.
    EXPECT_EQ(RemovableMounts(mountinfo, sys),
              (std::vector<std::string>{"/media/user/MY CARD", "/mnt/sd", "/mnt/shadowed",
                                        "/mnt/bound"}));
    // Empty or malformed text means no removable mount and is not an error.
    EXPECT_FALSE(IsRemovableMount("", "/", sys));
    EXPECT_FALSE(IsRemovableMount("garbage\n\n1 2\n", "/", sys));
}

}  // namespace
}  // namespace host
