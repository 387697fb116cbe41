#include "formats/deplanarize.h"

#include <cstdlib>
#include <cstring>

#include "core/job.h"
#include "core/messages.h"
#include "io/work_files.h"
#include "platform/files.h"

void DeplanarizeRows(bool maskPlane) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t planes = image.bitsPerPixel;
  if (planes != 1 && planes != 4 && planes != 8) return;
  ShowStatus("Deplanarizing");
  ShowProgress(0);
  NextWorkFile();
  if (job.failed) return;

  const int32_t s = (static_cast<int32_t>(image.width) + 15) / 16 * 2;
  const int32_t inBytes = s * (planes + (maskPlane ? 1 : 0));
  int32_t outBytes = s * planes;
  if (outBytes < image.rowBytes) outBytes = image.rowBytes;
  uint8_t* in = static_cast<uint8_t*>(malloc(inBytes));
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  if (!in || !out) {
    free(in);
    free(out);
    ShowMessage("Insufficient Base Memory");
    return;
  }

  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, in, inBytes)) {
      ShowMessage("Error in Input File");
      break;
    }
    memset(out, 0, outBytes);
    if (planes == 1) {
      memcpy(out, in, s);
    } else {
      for (int32_t x = 0; x < image.width; ++x) {
        const int32_t byte = x >> 3;
        const int bit = 7 - (x & 7);
        uint8_t v = 0;
        for (int32_t i = 0; i < planes; ++i) v |= static_cast<uint8_t>(((in[i * s + byte] >> bit) & 1) << i);
        if (planes == 8)
          out[x] = v;
        else
          out[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
      }
    }
    if (!CheckedWrite(f.workHandle, out, image.rowBytes)) break;
    ShowProgress(PercentOf(r + 1, image.height));
  }
  free(in);
  free(out);
  HandOverWorkFile();
}
