/* The JPEG scaling library: opens a JPEG, decodes it at a requested size (using the
 * strongest DCT downscale that still covers that size, then a Mitchell-Netravali resample to
 * exactly that size) and encodes the result at a set quality into a file or into memory.
 *
 * Call order on a handle: open, then any setters, then one encode, then close. Handles are
 * independent: different threads may use different handles at the same time; one handle
 * must not be used from two threads at once. Corrupt input is an error result, never a
 * crash or a message on the standard streams. */
#ifndef LIBEPEG_EPEG_H_
#define LIBEPEG_EPEG_H_

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define EPEG_EXPORT __declspec(dllexport)
#else
#define EPEG_EXPORT __attribute__((visibility("default")))
#endif

typedef struct epeg_image epeg_image;

/* Opens `path` and reads its JPEG header. Returns NULL when `path` is NULL, the file cannot
 * be opened, or its header is not a JPEG header this library decodes (errno tells why for a
 * file that could not be opened). */
EPEG_EXPORT epeg_image* epeg_file_open(const char* path);

/* Releases the handle, its input file and the memory-output buffer of the last encode.
 * NULL is ignored. */
EPEG_EXPORT void epeg_close(epeg_image* im);

/* Stores the image's width and height, as its header declares them, in *w and *h.
 * Returns 0, or -1 for a NULL argument. */
EPEG_EXPORT int epeg_size_get(epeg_image* im, int* w, int* h);

/* Sets the size the next encode produces; without a call, the image's own size.
 * Returns 0, or -1 for a NULL handle. A size of zero, a negative size or one above 2^28
 * pixels makes the encode fail. */
EPEG_EXPORT int epeg_decode_size_set(epeg_image* im, int w, int h);

/* Sets the encoder's quality (1..100; values outside are clamped; 75 without a call).
 * Returns 0, or -1 for a NULL handle. */
EPEG_EXPORT int epeg_quality_set(epeg_image* im, int quality);

/* Makes the next encode write the JPEG to the file `path` (created or truncated, only once
 * decoding succeeded; removed again if encoding then fails). Replaces a memory output.
 * Returns 0, or -1 for a NULL argument (the encode then fails for want of an output). */
EPEG_EXPORT int epeg_file_output_set(epeg_image* im, const char* path);

/* Makes the next encode store the address of the encoded JPEG in *data and its length in
 * *size. The buffer belongs to the handle and stays valid until epeg_close; the two cells
 * must stay valid until the encode. Replaces a file output. Returns 0, or -1 for a NULL
 * argument. */
EPEG_EXPORT int epeg_memory_output_set(epeg_image* im, unsigned char** data, int* size);

/* Decodes, resamples and encodes to the chosen output. Returns 0 on success and non-zero
 * on any failure: corrupt or truncated data, no output set, a bad size, a second encode on
 * the same handle, an image above 2^28 pixels, a file that cannot be written. */
EPEG_EXPORT int epeg_encode(epeg_image* im);

#ifdef __cplusplus
}
#endif

#endif /* LIBEPEG_EPEG_H_ */
