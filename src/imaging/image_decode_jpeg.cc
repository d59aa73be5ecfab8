#include "imaging/image_decode_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "imaging/color_convert.h"

// After cstdio (jpeglib.h uses FILE and size_t), and jerror.h after jpeglib.h (which warning
// codes exist depends on its configuration).
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

namespace core::imaging::internal {
namespace {

// A progressive file may hold any number of scans, each a pass over all coefficients; crafted
// files use that to make a small file take minutes. Real encoders write about ten.
constexpr int kMaxScans = 500;

// libjpeg reports a fatal error through error_exit, which must not return. It jumps back to
// the setjmp in RunDecode; everything the jump must not lose lives in this heap object, and
// RunDecode's own frame holds no object with a destructor, so the jump skips no cleanup.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  } err{};
  jpeg_progress_mgr progress{};
  bool created = false;
  std::vector<uint8_t> row;  // one CMYK row on its way to RGB

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegState::ErrorManager*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings that mean the entropy-coded data is damaged or cut short end the decode: libjpeg
// would fill the rest with grey and report success. Harmless ones (stray bytes before a
// marker, an unknown JFIF revision, a bad ICC chunk) pass.
void OnEmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      cinfo->err->error_exit(cinfo);
      break;
    default:
      cinfo->err->num_warnings++;
      break;
  }
}

void OnOutputMessage(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_BAD_SCAN_SCRIPT;
    cinfo->err->error_exit(cinfo);
  }
}

enum class Stage { kHeader, kPixels, kInk };

// What a stage fills: the header always, the image for kPixels, the ink image for kInk.
struct Outputs {
  DecodeConfig* config = nullptr;
  Image* image = nullptr;
  CmykImage* ink = nullptr;
};

// Reads the rows into `out`, `rowBytes` apart; a CMYK source is converted row by row through
// `state->row` when `toRgb`.
void ReadRows(JpegState* state, uint8_t* out, size_t rowBytes, bool toRgb) {
  j_decompress_ptr cinfo = &state->cinfo;
  if (toRgb) state->row.resize(static_cast<size_t>(cinfo->output_width) * 4);
  const bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* dest = out + static_cast<size_t>(cinfo->output_scanline) * rowBytes;
    JSAMPROW row = toRgb ? state->row.data() : dest;
    jpeg_read_scanlines(cinfo, &row, 1);
    if (!toRgb) continue;
    for (size_t i = 0; i < cinfo->output_width; ++i) {
      InkToRgb(&state->row[i * 4], inverted, &dest[i * 3]);
    }
  }
}

// Returns false after a libjpeg error (its text in state->err.message) or a refused size or
// colour space (its text in *refusal).
bool RunDecode(JpegState* state, const ImageInput& in, Stage stage, const Outputs& outputs,
               std::string* refusal) {
  j_decompress_ptr cinfo = &state->cinfo;
  if (setjmp(state->err.jump)) return false;
  jpeg_create_decompress(cinfo);
  state->created = true;
  state->progress.progress_monitor = OnProgress;
  cinfo->progress = &state->progress;
  if (in.file != nullptr) {
    jpeg_stdio_src(cinfo, in.file);
  } else {
    jpeg_mem_src(cinfo, in.bytes.data(), static_cast<unsigned long>(in.bytes.size()));
  }
  // The ICC profile is only wanted where the ink is converted through it.
  if (stage == Stage::kInk) jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  DecodeConfig* config = outputs.config;
  config->width = static_cast<int>(cinfo->image_width);
  config->height = static_cast<int>(cinfo->image_height);
  config->format = "jpeg";
  config->ink = cmyk;
  if (stage == Stage::kHeader) return true;

  if (util::Error err = CheckPixelLimit("jpeg", cinfo->image_width, cinfo->image_height)) {
    *refusal = err.Text();
    return false;
  }
  if (stage == Stage::kInk) {
    if (!cmyk) {
      *refusal = ErrNotCmyk.Text();
      return false;
    }
    CmykImage* ink = outputs.ink;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(cinfo, &icc, &iccLength)) {
      ink->icc.assign(icc, icc + iccLength);
      std::free(icc);
    }
    cinfo->out_color_space = JCS_CMYK;
    jpeg_start_decompress(cinfo);
    ink->width = static_cast<int>(cinfo->output_width);
    ink->height = static_cast<int>(cinfo->output_height);
    ink->inverted = cinfo->saw_Adobe_marker;
    const size_t rowBytes = static_cast<size_t>(cinfo->output_width) * 4;
    ink->pixels.resize(rowBytes * cinfo->output_height);
    ReadRows(state, ink->pixels.data(), rowBytes, false);
    return true;
  }

  Image* image = outputs.image;
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    image->format = PixelFormat::kGray8;
  } else {
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    image->format = PixelFormat::kRgb8;
  }
  jpeg_start_decompress(cinfo);
  image->width = static_cast<int>(cinfo->output_width);
  image->height = static_cast<int>(cinfo->output_height);
  const size_t rowBytes = image->RowBytes();
  image->pixels.resize(rowBytes * cinfo->output_height);
  ReadRows(state, image->pixels.data(), rowBytes, cmyk);
  // No jpeg_finish_decompress: every row is in, and a file that lacks only its end marker is
  // still a whole picture.
  return true;
}

util::Error RunStage(const ImageInput& in, Stage stage, const Outputs& outputs) {
  auto state = std::make_unique<JpegState>();
  state->cinfo.err = jpeg_std_error(&state->err.pub);
  state->err.pub.error_exit = OnErrorExit;
  state->err.pub.emit_message = OnEmitMessage;
  state->err.pub.output_message = OnOutputMessage;
  std::string refusal;
  try {
    if (RunDecode(state.get(), in, stage, outputs, &refusal)) return {};
  } catch (const std::bad_alloc&) {
    return util::Error::New("jpeg: out of memory");
  }
  if (!refusal.empty()) return util::Error::New(std::move(refusal));
  return util::Error::New(std::string("jpeg: ") + state->err.message);
}

}  // namespace

util::Result<DecodeConfig> ReadJpegConfig(const ImageInput& in) {
  DecodeConfig config;
  util::Error err = RunStage(in, Stage::kHeader, {.config = &config});
  if (err) return {{}, err};
  return {config, {}};
}

util::Result<Image> DecodeJpeg(const ImageInput& in) {
  DecodeConfig config;
  Image image;
  util::Error err = RunStage(in, Stage::kPixels, {.config = &config, .image = &image});
  if (err) return {{}, err};
  return {std::move(image), {}};
}

util::Result<CmykImage> DecodeJpegInk(const ImageInput& in) {
  DecodeConfig config;
  CmykImage ink;
  util::Error err = RunStage(in, Stage::kInk, {.config = &config, .ink = &ink});
  if (err) return {{}, err};
  return {std::move(ink), {}};
}

}  // namespace core::imaging::internal
