#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

#include "geometry/clip_pad.h"
#include "geometry/mirror.h"
#include "geometry/resize.h"
#include "geometry/rotate.h"
#include "job/job.h"
#include "platform/files.h"
#include "raster.h"
#include "recorder.h"

// A full disk: the work file is /dev/full, so every write comes back short. Each stage must
// say so once and stop, not go on writing row after row.
TEST(GeometryStages, StopAtTheFirstShortWrite) {
  struct Case {
    const char* what;
    void (*setUp)();
    void (*stage)();
  } cases[] = {
      {"clip", [] { CopyText(job.clipWidthText, "5"), CopyText(job.clipHeightText, "40"); }, ClipPad},
      {"pad", [] { CopyText(job.clipWidthText, "30"), CopyText(job.clipHeightText, "90"); }, ClipPad},
      {"resize", [] { CopyText(job.resizeWidthText, "9"), CopyText(job.resizeHeightText, "70"); }, ResizeImage},
      {"mirror left-right", [] { job.mirrorLeftRight = 1; }, MirrorImage},
      {"mirror top-bottom", [] { job.mirrorTopBottom = 1; }, MirrorImage},
      {"rotate 90", [] { job.rotation = 90; }, RotateImage},
      {"rotate 180", [] { job.rotation = 180; }, RotateImage},
      {"rotate 270", [] { job.rotation = 270; }, RotateImage},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    FullDiskWorkFile full(1);
    LoadRaster(PatternRaster(13, 60, 24));
    c.setUp();
    c.stage();
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Insufficient Disk Space for Conversion"}) << c.what;
  }
}
