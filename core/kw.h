#pragma once

/* The flat interface of the core photo library.
 *
 * Strings are NUL-terminated; paths are file-system bytes; several paths or names travel
 * as one UTF-8 text with "\n" between the items. The core never takes ownership of its
 * arguments. A heap result belongs to the caller and is released only with its matching
 * _free function, each of which accepts NULL; strings read out of a result are borrowed
 * until it is released. A NULL where a path is required yields the function's empty
 * answer. Callbacks run synchronously on the calling thread before the function returns,
 * and every text handed to them lives only during that call. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Photo rules ---------------------------------------------------------------- */

/** True when the file name of `path` has a RAW extension. NULL gives false. */
bool kw_is_raw(const char *path);

/* ---- Folder catalog --------------------------------------------------------------- */

/** The photos of one folder in display order, with the position of the opened photo. */
typedef struct CatalogList CatalogList;

/** Lists the folder `path`, or the folder holding the file `path`. NULL on failure. */
CatalogList *kw_list_new(const char *path);
size_t kw_list_count(const CatalogList *list);
size_t kw_list_index(const CatalogList *list);
/** The i-th path, borrowed from the list; NULL when list is NULL or i >= count. */
const char *kw_list_path(const CatalogList *list, size_t i);
void kw_list_free(CatalogList *list);

/* ---- Embedded preview finder ------------------------------------------------------ */

/** One JPEG stream found inside a file, from its SOI marker to its EOI marker. */
typedef struct PreviewImage {
    uint8_t *bytes;      /* owned by the record */
    size_t length;
    uint32_t width;      /* from the JPEG frame header */
    uint32_t height;
    uint32_t orientation; /* EXIF orientation 1-8 to apply when displaying, 0 unknown */
} PreviewImage;

/** The largest embedded preview of `path`, or NULL. */
PreviewImage *kw_preview(const char *path);
/** A small (320-640 px long side when there is one) preview, read from as little of
 *  the file as possible, or NULL. */
PreviewImage *kw_thumbnail_preview(const char *path);
void kw_preview_free(PreviewImage *image);
/** Concurrent thumbnail and preview decodes for `cpus` physical cores. */
size_t kw_thumbnail_workers(size_t cpus);

/* ---- Never-overwrite copy --------------------------------------------------------- */

typedef struct CopyResult {
    int32_t status;      /* 0 copied; 1 an identical file is already present; 2 error */
    char *final_path;    /* status 0: the new copy; 1: the identical file; 2: NULL */
    char *message;       /* status 2: the error text; otherwise NULL */
} CopyResult;

/** Copies `source` into `destination_folder`, never overwriting. Always returns a record. */
CopyResult *kw_copy(const char *source, const char *destination_folder);
void kw_copy_result_free(CopyResult *result);

/* ---- Version links log, related versions, file-name selection, numbering --------- */
/* (declarations of the links log and its readers go here) */

/* ---- Memory-card import and journalled transfer ------------------------------------ */
/* (declarations of the card import and the transfer go here) */

#ifdef __cplusplus
}
#endif
