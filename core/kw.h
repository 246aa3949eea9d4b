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

/* The links log lies in the work root, which the first successful kw_versions_start sets
 * for the life of the process. Before that the log functions record nothing, the readers
 * report nothing and kw_session_history delivers the empty text. None reports an error. */

/** Sets the work root: an absolute folder, created (mode 0700) when missing. Only the
 *  first successful call counts; NULL, empty and relative paths are ignored. */
void kw_versions_start(const char *work_root);

/** Records that `derived` was made from `source`: kind 1 "Copy", 2 "Export", 3 "rename"
 *  (`source` is the old path and need not exist), 4 "Lightroom"; other kinds do nothing. */
void kw_record_version(const char *source, const char *derived, uint32_t kind);

/** Records that `path` was published as the gallery asset `asset_id` ("asset_" and 32
 *  hexadecimal digits). */
void kw_published(const char *path, const char *asset_id);

/** Confirms (`confirm` true) or rejects the pair (a, b) offered under the pair `key`.
 *  False when either file changed since the offer (the key no longer matches), when no
 *  work root is set, or when the decision could not be stored. */
bool kw_decide_version(const char *a, const char *b, const char *key, bool confirm);

/** One related file: `label` is the log's action word or "Original" for linked files
 *  (`flag` 1 when the file is unchanged since it was logged), or "Candidate:" and a pair
 *  key for look-alike files to confirm or reject (`flag` 1). */
typedef void (*kw_related_callback)(void *ctx, const char *path, const char *label, int flag);

/** Reports the versions of the photo `path`: linked files first, then candidates from its
 *  folder and the workflow folders beside it. */
void kw_related(const char *path, void *ctx, kw_related_callback callback);

/** Receives the history text once; `flag` is always 0. */
typedef void (*kw_history_callback)(void *ctx, const char *text, int flag);

/** The newest 200 logged events of files directly in `folder`, oldest first, one per line:
 *  Unix seconds, a tab, the action word, " · ", the source's file name and, except for
 *  "Gallery", " → " and the derived path. */
void kw_session_history(const char *folder, void *ctx, kw_history_callback callback);

/** Per known asset id: once with a NULL path, then once per live source file. */
typedef void (*kw_gallery_source_callback)(void *ctx, const char *asset_id, const char *path,
                                           bool is_raw);

/** The files on disk behind the gallery asset ids in `asset_ids` (one per line). */
void kw_gallery_sources(const char *asset_ids, void *ctx, kw_gallery_source_callback callback);

/** One meaningful token of the pasted text and the ascending indices of the names it
 *  designates (`n` may be 0). */
typedef void (*kw_filenames_callback)(void *ctx, const char *token, const size_t *indices,
                                      size_t n);

/** Reads the pasted text `query` (file names, stems, frame numbers, quantities) against
 *  `names[0..count)`; one callback per reported token, in text order. Reads no files. */
void kw_resolve_filenames(const char *const *names, size_t count, const char *query, void *ctx,
                          kw_filenames_callback callback);

/** The new stems, one per line of `names` ("\n"-joined), or an error message (`is_error`). */
typedef void (*kw_sequence_callback)(void *ctx, const char *text, bool is_error);

/** Numbers the stems `names` (one per line, in shooting order) into a series: new photos
 *  get the number before them plus a free letter, or with `renumber` every photo a new
 *  consecutive number. `occupied` lists stems that keep their names; `example` is empty, a
 *  numbered stem, or "=" and the anchor stem for manual placement. The callback runs
 *  exactly once, except when an argument is NULL or not valid UTF-8 (no callback). */
void kw_sequence(const char *names, const char *occupied, const char *example, int renumber,
                 int missing_capture, void *ctx, kw_sequence_callback callback);

/* ---- Memory-card import and journalled transfer ------------------------------------ */
/** Imports the photos and XMP/ACR sidecars of `card_root` into `destination`/"Originals",
 *  shot by shot, never overwriting; blocks the calling thread for the whole run. With
 *  `rename_by_capture`, `capture` (path -> yyyyMMddHHmmssSSS as one number, <= 0 for none;
 *  may be NULL) names the files by capture time. `report` is called exactly once with the
 *  summary (incomplete false) or the failure or stop text (incomplete true); not at all
 *  when card_root or destination is NULL. */
void kw_import_card(const char *card_root, const char *destination, bool rename_by_capture,
                    int64_t (*capture)(const char *path), void *ctx,
                    void (*report)(void *ctx, const char *text, bool incomplete));

/** The card import's progress: 0-100 while a run goes on, 101 once a stop was requested.
 *  With `stop` true, first requests that the running import stop before its next shot.
 *  Any thread. */
uint64_t kw_card_progress(bool stop);

/** Reviews, copies or moves the photo files `sources` (paths separated by "\n") with their
 *  companions into `destination`, or reviews and undoes the last move. `action` is
 *  "review", "copy", "move", "reviewUndo" or "undo"; `reviewed_plan` is "" for the reviews
 *  and the text the review answered for the others. Runs synchronously, one transfer per
 *  process at a time. `callback` gets kind 2 (a = old path, b = new path) for every file
 *  just moved, then exactly once kind 0 (a = the result text) or kind 1 (a = the error),
 *  b NULL; its strings live only during the call. NULL arguments, or sources, action or
 *  plan that are not UTF-8, end the call without any callback. */
void kw_transfer(const char *sources, const char *destination, const char *action,
                 const char *reviewed_plan, void *ctx,
                 void (*callback)(void *ctx, const char *a, const char *b, int kind));

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <memory>

/* A found preview owned in C++: freed with kw_preview_free. */
struct KWPreviewFree {
    void operator()(PreviewImage *image) const { kw_preview_free(image); }
};
using KWPreviewRef = std::unique_ptr<PreviewImage, KWPreviewFree>;
#endif
