"""Photos added to a published gallery: a pending append per gallery (cancelled, filled by
batches in which a photo whose original the gallery already holds comes back as a
duplicate, given its preview and originals archives) and its completion, which merges the
new photos into the gallery."""

import secrets

from . import galleries, uploads
from .replies import error_reply

GALLERY = galleries.GALLERY


def _published(gallery):
    return gallery["status"] == "published"


def _pending(gallery):
    return gallery.setdefault("append", {"assets": {}, "order": []})


def cancel(service, request, family, gallery):
    if not _published(gallery):
        return error_reply(409, "NOT_PUBLISHED", "Only a published gallery takes added photos.")
    gallery["append"] = {"assets": {}, "order": []}
    service.state.count("appends_cancelled")
    galleries._changed(service, gallery)
    return galleries._reply(gallery, {"status": "cancelled"})


def batch(service, request, family, gallery):
    if not _published(gallery):
        return error_reply(409, "NOT_PUBLISHED", "Only a published gallery takes added photos.")
    body = galleries._body(request)
    items = body.get("items") if body else None
    if not isinstance(items, list) or not items or len(items) > 100:
        return error_reply(400, "INVALID_BATCH", "Send between one and 100 photos.")
    if not all(galleries._valid_payload(item) for item in items):
        return error_reply(400, "INVALID_ASSET", "A photo payload is malformed.")
    pending = _pending(gallery)
    held = {a["original"].get("sha256") for a in gallery["assets"].values()}
    replies = []
    for item in items:
        if item["original"]["sha256"] in held:
            replies.append({"client_asset_id": item["client_asset_id"], "duplicate": True})
            service.state.count("append_duplicates")
            continue
        asset_id = "asset_" + secrets.token_hex(16)
        preview = item["preview"]
        pending["assets"][asset_id] = {
            "client_asset_id": item["client_asset_id"], "display_filename": item["display_filename"],
            "original": item["original"], "preview": preview,
            "preview_upload_object_id": uploads.new_object(service, gallery["owner"], gallery["id"], "preview",
                                                           preview["byte_size"], preview["sha256"])}
        pending["order"].append(asset_id)
        held.add(item["original"]["sha256"])
        service.state.count("append_registered")
        replies.append({"client_asset_id": item["client_asset_id"], "asset_id": asset_id, "duplicate": False,
                        "preview_upload_object_id": pending["assets"][asset_id]["preview_upload_object_id"]})
    galleries._changed(service, gallery)
    return galleries._reply(gallery, {"items": replies})


def _archive(kind):
    def handler(service, request, family, gallery):
        body = galleries._body(request)
        if body is None or not isinstance(body.get("sha256"), str) or not isinstance(body.get("byte_size"), int) \
                or body["byte_size"] < 1 or not isinstance(body.get("entries"), list):
            return error_reply(400, "INVALID_ARCHIVE", "The archive registration is malformed.")
        pending = _pending(gallery)
        if any(not isinstance(e, dict) or e.get("asset_id") not in pending["assets"] for e in body["entries"]):
            return error_reply(422, "UNKNOWN_ASSET", "An archive entry names a photo this append lacks.")
        archive = {"upload_object_id": uploads.new_object(service, gallery["owner"], gallery["id"], kind,
                                                          body["byte_size"], body["sha256"])}
        pending[kind] = archive
        galleries._changed(service, gallery)
        return galleries._reply(gallery, {"archive_id": "archive_" + secrets.token_hex(16),
                                          "upload_object_id": archive["upload_object_id"]})
    return handler


def complete(service, request, family, gallery):
    pending = _pending(gallery)
    if not pending["order"]:
        return error_reply(409, "NOTHING_PENDING", "No photos wait to be added.")
    for asset_id in pending["order"]:
        gallery["assets"][asset_id] = pending["assets"][asset_id]
        gallery["asset_order"].append(asset_id)
    service.state.count("appends_completed")
    service.state.count("assets_appended", len(pending["order"]))
    gallery["append"] = {"assets": {}, "order": []}
    galleries._changed(service, gallery)
    return galleries._reply(gallery, galleries._view(service, gallery))


def register(router, service):
    call = galleries._call
    router.add("POST", GALLERY + "/append/cancel", call(cancel, revision=True))
    router.add("POST", GALLERY + "/append/assets/batch", call(batch, revision=True))
    router.add("POST", GALLERY + "/append/preview-archives", call(_archive("append_preview_archive"), revision=True))
    router.add("POST", GALLERY + "/append/archives", call(_archive("append_archive"), revision=True))
    router.add("POST", GALLERY + "/append/complete", call(complete, revision=True))
