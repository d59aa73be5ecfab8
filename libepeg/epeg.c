/* The JPEG scaling library on libjpeg's API and stb_image_resize.
 *
 * libjpeg reports fatal errors through error_exit, which must not return: every entry point
 * that calls into libjpeg sets a jump target first, and all state that must survive the jump
 * lives in the heap-allocated handle, never in locals of the function that set the target. */
#include "epeg.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* After stdio.h (jpeglib.h uses FILE and size_t), and jerror.h after jpeglib.h (which warning
 * codes exist depends on its configuration). */
#include <jpeglib.h>
/* clang-format off */
#include <jerror.h>
/* clang-format on */

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

/* Largest source or requested image, in pixels: a bound on the memory one encode may take,
 * decided from the header and the request before any pixel buffer is allocated. */
#define EPEG_MAX_PIXELS ((int64_t)1 << 28)

/* A progressive file may hold any number of scans, each a full pass over the coefficients;
 * crafted files use that to make a small file take minutes. Real encoders write about ten. */
#define EPEG_MAX_SCANS 500

#define EPEG_MEMORY_OUTPUT_INITIAL ((size_t)64 * 1024)

typedef struct {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
} epeg_error_mgr;

typedef struct {
  struct jpeg_destination_mgr pub;
  struct epeg_image* im;
  size_t capacity;
} epeg_memory_dest;

struct epeg_image {
  FILE* in;
  struct jpeg_decompress_struct dinfo;
  epeg_error_mgr derr;
  struct jpeg_progress_mgr progress;

  struct jpeg_compress_struct cinfo;
  epeg_error_mgr cerr;
  epeg_memory_dest mem_dest;
  FILE* out;

  int width, height; /* as the header declares them */
  int out_w, out_h;
  int quality;
  char* out_path;
  unsigned char** out_data;
  int* out_size;
  int encoded; /* the decoder is spent after one encode */

  unsigned char* pixels; /* the DCT-scaled decode */
  int pixels_w, pixels_h, channels;
  J_COLOR_SPACE color_space;
  unsigned char* resized; /* the resample, when the decode is not already the right size */
  unsigned char* mem_buf; /* the memory output, owned here until epeg_close */
  size_t mem_len;
};

static void on_error_exit(j_common_ptr cinfo) {
  epeg_error_mgr* err = (epeg_error_mgr*)cinfo->err;
  longjmp(err->jump, 1);
}

/* Warnings that mean the entropy-coded data is damaged or cut short: libjpeg would fill the
 * rest with grey and call it a success, so they end the decode as errors. Harmless ones
 * (stray bytes before a marker, an unknown JFIF revision, a bad ICC chunk) pass. */
static void on_emit_message(j_common_ptr cinfo, int msg_level) {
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

static void on_output_message(j_common_ptr cinfo) { (void)cinfo; }

static void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (((j_decompress_ptr)cinfo)->input_scan_number > EPEG_MAX_SCANS) {
    cinfo->err->msg_code = JERR_BAD_SCAN_SCRIPT;
    cinfo->err->error_exit(cinfo);
  }
}

static void install_error_handlers(epeg_error_mgr* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = on_error_exit;
  err->pub.emit_message = on_emit_message;
  err->pub.output_message = on_output_message;
}

/* A growing memory destination whose buffer always belongs to the handle, also when the
 * encode fails half-way (libjpeg's own memory destination leaves its last buffer unowned). */
static void mem_init(j_compress_ptr cinfo) {
  epeg_memory_dest* dest = (epeg_memory_dest*)cinfo->dest;
  epeg_image* im = dest->im;
  free(im->mem_buf);
  im->mem_len = 0;
  im->mem_buf = malloc(EPEG_MEMORY_OUTPUT_INITIAL);
  if (im->mem_buf == NULL) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->capacity = EPEG_MEMORY_OUTPUT_INITIAL;
  dest->pub.next_output_byte = im->mem_buf;
  dest->pub.free_in_buffer = dest->capacity;
}

static boolean mem_grow(j_compress_ptr cinfo) {
  epeg_memory_dest* dest = (epeg_memory_dest*)cinfo->dest;
  epeg_image* im = dest->im;
  size_t used = dest->capacity;
  if (used > (size_t)INT_MAX) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  unsigned char* grown = realloc(im->mem_buf, used * 2);
  if (grown == NULL) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
  im->mem_buf = grown;
  dest->capacity = used * 2;
  dest->pub.next_output_byte = grown + used;
  dest->pub.free_in_buffer = dest->capacity - used;
  return TRUE;
}

static void mem_term(j_compress_ptr cinfo) {
  epeg_memory_dest* dest = (epeg_memory_dest*)cinfo->dest;
  dest->im->mem_len = dest->capacity - dest->pub.free_in_buffer;
}

epeg_image* epeg_file_open(const char* path) {
  if (path == NULL) {
    errno = EINVAL;
    return NULL;
  }
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  epeg_image* im = calloc(1, sizeof(*im));
  if (im == NULL) {
    fclose(in);
    errno = ENOMEM;
    return NULL;
  }
  im->in = in;
  im->quality = 75;
  im->dinfo.err = &im->derr.pub;
  install_error_handlers(&im->derr);
  if (setjmp(im->derr.jump)) {
    jpeg_destroy_decompress(&im->dinfo);
    fclose(im->in);
    free(im);
    errno = EINVAL;
    return NULL;
  }
  jpeg_create_decompress(&im->dinfo);
  im->progress.progress_monitor = on_progress;
  im->dinfo.progress = &im->progress;
  jpeg_stdio_src(&im->dinfo, im->in);
  jpeg_read_header(&im->dinfo, TRUE);
  if (im->dinfo.image_width > INT_MAX || im->dinfo.image_height > INT_MAX) {
    ERREXIT1(&im->dinfo, JERR_IMAGE_TOO_BIG, 0);
  }
  im->width = (int)im->dinfo.image_width;
  im->height = (int)im->dinfo.image_height;
  im->out_w = im->width;
  im->out_h = im->height;
  return im;
}

void epeg_close(epeg_image* im) {
  if (im == NULL) return;
  jpeg_destroy_decompress(&im->dinfo);
  if (im->in != NULL) fclose(im->in);
  free(im->pixels);
  free(im->resized);
  free(im->mem_buf);
  free(im->out_path);
  free(im);
}

int epeg_size_get(epeg_image* im, int* w, int* h) {
  if (im == NULL || w == NULL || h == NULL) return -1;
  *w = im->width;
  *h = im->height;
  return 0;
}

int epeg_decode_size_set(epeg_image* im, int w, int h) {
  if (im == NULL) return -1;
  im->out_w = w;
  im->out_h = h;
  return 0;
}

int epeg_quality_set(epeg_image* im, int quality) {
  if (im == NULL) return -1;
  im->quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  return 0;
}

int epeg_file_output_set(epeg_image* im, const char* path) {
  if (im == NULL) return -1;
  free(im->out_path);
  im->out_path = NULL;
  im->out_data = NULL;
  im->out_size = NULL;
  if (path == NULL) return -1;
  im->out_path = strdup(path);
  return im->out_path == NULL ? -1 : 0;
}

int epeg_memory_output_set(epeg_image* im, unsigned char** data, int* size) {
  if (im == NULL) return -1;
  free(im->out_path);
  im->out_path = NULL;
  im->out_data = data;
  im->out_size = size;
  return (data == NULL || size == NULL) ? -1 : 0;
}

/* Decodes at the strongest DCT scale (n/8, n = 1..8) whose output still covers w x h. */
static int decode_scaled(epeg_image* im, int w, int h) {
  j_decompress_ptr d = &im->dinfo;
  if (setjmp(im->derr.jump)) return -1;
  switch (d->jpeg_color_space) {
    case JCS_GRAYSCALE:
      d->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d->out_color_space = JCS_CMYK;
      break;
    default:
      d->out_color_space = JCS_RGB;
      break;
  }
  for (unsigned int num = 1; num <= 8; num++) {
    d->scale_num = num;
    d->scale_denom = 8;
    jpeg_calc_output_dimensions(d);
    if (d->output_width >= (JDIMENSION)w && d->output_height >= (JDIMENSION)h) break;
  }
  jpeg_start_decompress(d);
  size_t row_bytes = (size_t)d->output_width * (size_t)d->output_components;
  im->pixels = malloc(row_bytes * d->output_height);
  if (im->pixels == NULL) return -1;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = im->pixels + (size_t)d->output_scanline * row_bytes;
    jpeg_read_scanlines(d, &row, 1);
  }
  /* No jpeg_finish_decompress: every row is in, and a file that only lacks its end marker
   * is still a whole picture. */
  im->pixels_w = (int)d->output_width;
  im->pixels_h = (int)d->output_height;
  im->channels = d->output_components;
  im->color_space = d->out_color_space;
  if (im->color_space == JCS_CMYK && !d->saw_Adobe_marker) {
    /* The encoder writes an Adobe marker, whose readers take CMYK as stored inverted. */
    size_t n = row_bytes * d->output_height;
    for (size_t i = 0; i < n; i++) im->pixels[i] = (unsigned char)(255 - im->pixels[i]);
  }
  return 0;
}

static int encode_to_output(epeg_image* im, const unsigned char* pixels, int w, int h) {
  j_compress_ptr c = &im->cinfo;
  c->err = &im->cerr.pub;
  install_error_handlers(&im->cerr);
  if (setjmp(im->cerr.jump)) {
    jpeg_destroy_compress(c);
    if (im->out != NULL) {
      fclose(im->out);
      im->out = NULL;
      remove(im->out_path);
    }
    return -1;
  }
  jpeg_create_compress(c);
  if (im->out_path != NULL) {
    /* A new private file, never written through whatever already stands at the path: the
       output may lie in a folder other accounts can write. */
    int fd;
    unlink(im->out_path);
    fd = open(im->out_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    im->out = fd < 0 ? NULL : fdopen(fd, "wb");
    if (im->out == NULL && fd >= 0) close(fd);
    if (im->out == NULL) ERREXIT(c, JERR_FILE_WRITE);
    jpeg_stdio_dest(c, im->out);
  } else {
    im->mem_dest.im = im;
    im->mem_dest.pub.init_destination = mem_init;
    im->mem_dest.pub.empty_output_buffer = mem_grow;
    im->mem_dest.pub.term_destination = mem_term;
    c->dest = &im->mem_dest.pub;
  }
  c->image_width = (JDIMENSION)w;
  c->image_height = (JDIMENSION)h;
  c->input_components = im->channels;
  c->in_color_space = im->color_space;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, im->quality, TRUE);
  jpeg_start_compress(c, TRUE);
  size_t row_bytes = (size_t)w * (size_t)im->channels;
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = (JSAMPROW)(pixels + (size_t)c->next_scanline * row_bytes);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  if (im->out != NULL) {
    FILE* out = im->out;
    im->out = NULL;
    if (fclose(out) != 0) {
      jpeg_destroy_compress(c);
      remove(im->out_path);
      return -1;
    }
  }
  jpeg_destroy_compress(c);
  return 0;
}

int epeg_encode(epeg_image* im) {
  if (im == NULL) return -1;
  if (im->out_data != NULL) {
    *im->out_data = NULL;
    *im->out_size = 0;
  }
  if (im->encoded) return -1;
  im->encoded = 1;
  if (im->out_path == NULL && im->out_data == NULL) return -1;
  int w = im->out_w, h = im->out_h;
  if (w <= 0 || h <= 0 || (int64_t)w * h > EPEG_MAX_PIXELS) return -1;
  if ((int64_t)im->width * im->height > EPEG_MAX_PIXELS) return -1;

  if (decode_scaled(im, w, h) != 0) return -1;

  const unsigned char* pixels = im->pixels;
  if (im->pixels_w != w || im->pixels_h != h) {
    im->resized = malloc((size_t)w * (size_t)h * (size_t)im->channels);
    if (im->resized == NULL) return -1;
    if (!stbir_resize_uint8_generic(im->pixels, im->pixels_w, im->pixels_h, 0, im->resized, w, h, 0,
                                    im->channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, NULL)) {
      return -1;
    }
    pixels = im->resized;
  }
  /* The decode is no longer needed: give its memory back before the encoder takes its own. */
  if (pixels == im->resized) {
    free(im->pixels);
    im->pixels = NULL;
  }

  if (encode_to_output(im, pixels, w, h) != 0) return -1;
  if (im->out_data != NULL) {
    if (im->mem_len > (size_t)INT_MAX) return -1;
    *im->out_data = im->mem_buf;
    *im->out_size = (int)im->mem_len;
  }
  return 0;
}
