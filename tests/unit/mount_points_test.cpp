#include "common/mount_points.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace velno {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(MountPoints, TheFoldersAnFstabMountsDrivesOn) {
  struct Case {
    const char* name;
    const char* text;
    Paths want;
  };
  const Case cases[] = {
      {"the usual lines",
       "# /etc/fstab: static file system information.\n"
       "UUID=1234-abcd /               ext4    errors=remount-ro 0       1\n"
       "UUID=5678 none swap sw 0 0\n"
       "/dev/sdb1\t/mnt/usb\tvfat\tnoauto,user,uid=1000\t0\t0\n",
       {"/", "/mnt/usb"}},
      {"a blank in the folder's name", "LABEL=Datos /home/ana/mi\\040disco ext4 noauto 0 2\n", {"/home/ana/mi disco"}},
      {"a slash at the end, blanks before, a last line without a line feed",
       "  \t/dev/sdc1 /media/usb/ auto noauto",
       {"/media/usb"}},
      {"comments and short lines", "#/dev/sdd1 /mnt/old ext4\n\n/dev/sde1\n   # nothing\n", {}},
      {"a backslash that is no escape", "/dev/sdf1 /mnt/a\\b ext4 0 0\n", {"/mnt/a\\b"}},
      {"carriage returns", "/dev/sdg1 /mnt/win ntfs defaults 0 0\r\n", {"/mnt/win"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fstab_mount_points(c.text), c.want);
  }
}

}  // namespace
}  // namespace velno
