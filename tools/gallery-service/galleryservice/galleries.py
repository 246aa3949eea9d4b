"""Galleries: creation (one per account and client draft), the gallery and its revision
(ETag, checked against If-Match), updates, photos (listed page by page, registered alone or
in batches, deleted), the preview and originals archives, the processing state, the access
policy and publication.

Settings (/_control/settings): "asset_page_size" (default 50)."""

import datetime
import hashlib
import secrets
import time

from . import uploads
from .replies import Reply, error_reply
from .sessions import authorize

GALLERY = r"/api/v2/galleries/(?P<gallery>gallery_[0-9a-f]{32})"
PROFILE = "original-webp2500-v1"
UPDATABLE = ("title", "description", "client_name", "author_name", "recipient_email", "locale",
             "print_sales_requested", "print_credit_minor", "print_credit_days", "print_credit_first_only",
             "quick_gallery", "markup_basis_points", "pricing_rule", "cover_asset_id", "ordered_asset_ids",
             "recommended_asset_ids")


def _body(request):
    body = request.json()
    return body if isinstance(body, dict) else None


def _etag(gallery):
    return '"r%d"' % gallery["revision"]


def _reply(gallery, body, status=200):
    return Reply(status, body, {"ETag": _etag(gallery)})


def _view(service, gallery):
    view = {"id": gallery["id"], "status": gallery["status"], "sales_revision": gallery["sales_revision"],
            "client_draft_id": gallery["client_draft_id"], "asset_count": len(gallery["assets"])}
    for key in UPDATABLE:
        if key in gallery["fields"]:
            view[key] = gallery["fields"][key]
    if gallery["status"] == "published":
        view["publication"] = _publication(service, gallery)
    return view


def _publication(service, gallery):
    return {"share_url": "%s/g/%s" % (service.origin(), gallery["slug"]),
            "print_sales_enabled": bool(gallery["fields"].get("print_sales_requested")),
            "expires_at": gallery["expires_at"]}


def _gallery(service, request, family):
    """The request's gallery when it belongs to the caller, else None."""
    gallery = service.state.section("galleries").get(request.match.group("gallery"))
    if gallery is None or gallery["owner"] != family["user_id"]:
        return None
    return gallery


def _revision_refused(request, gallery):
    presented = request.headers.get("if-match")
    if presented is not None and presented != _etag(gallery):
        return error_reply(412, "REVISION_CONFLICT", "The gallery changed.")
    return None


def _changed(service, gallery):
    gallery["revision"] += 1
    service.state.save()


def _call(handler, revision=False, unpublished=False):
    """Wraps a handler in the bearer check, the gallery lookup, the If-Match check and the
    refusal to change photos of a published gallery."""
    def wrapped(service, request):
        family, refused = authorize(service, request)
        if refused:
            return refused
        with service.state.lock:
            gallery = _gallery(service, request, family)
            if gallery is None:
                return error_reply(404, "NOT_FOUND", "Unknown gallery.")
            if revision:
                conflict = _revision_refused(request, gallery)
                if conflict:
                    return conflict
            if unpublished and gallery["status"] == "published":
                return error_reply(409, "CONTENT_LOCKED", "The gallery is published.")
            return handler(service, request, family, gallery)
    return wrapped


def create(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = _body(request)
    if body is None or not isinstance(body.get("client_draft_id"), str) or not body["client_draft_id"]:
        return error_reply(400, "INVALID_GALLERY", "client_draft_id is required.")
    with service.state.lock:
        galleries = service.state.section("galleries")
        for gallery in galleries.values():
            if gallery["owner"] == family["user_id"] and gallery["client_draft_id"] == body["client_draft_id"]:
                service.state.count("galleries_found_again")
                service.state.save()
                return _reply(gallery, _view(service, gallery))
        gallery_id = "gallery_" + secrets.token_hex(16)
        gallery = {"id": gallery_id, "owner": family["user_id"], "client_draft_id": body["client_draft_id"],
                   "status": "draft", "revision": 1, "sales_revision": 1, "assets": {}, "asset_order": [],
                   "archives": {}, "access": None,
                   "fields": {k: body[k] for k in UPDATABLE if k in body}}
        gallery["fields"]["access_mode"] = body.get("access_mode")
        galleries[gallery_id] = gallery
        service.state.count("galleries_created")
        service.state.save()
        return _reply(gallery, _view(service, gallery), 201)


def get(service, request, family, gallery):
    return _reply(gallery, _view(service, gallery))


def update(service, request, family, gallery):
    body = _body(request)
    if body is None:
        return error_reply(400, "INVALID_BODY", "A JSON object is required.")
    for key in ("cover_asset_id",):
        if key in body and body[key] not in gallery["assets"]:
            return error_reply(422, "UNKNOWN_ASSET", "The cover is not a photo of this gallery.")
    for key in ("ordered_asset_ids", "recommended_asset_ids"):
        if key in body and (not isinstance(body[key], list) or any(a not in gallery["assets"] for a in body[key])):
            return error_reply(422, "UNKNOWN_ASSET", "The order names a photo this gallery lacks.")
    for key in UPDATABLE:
        if key in body:
            gallery["fields"][key] = body[key]
    revision = body.get("sales_revision")
    if isinstance(revision, int) and revision > gallery["sales_revision"]:
        gallery["sales_revision"] = revision
    _changed(service, gallery)
    return _reply(gallery, _view(service, gallery))


def _asset_item(asset_id, asset):
    return {"asset_id": asset_id, "client_asset_id": asset["client_asset_id"],
            "preview_upload_object_id": asset["preview_upload_object_id"],
            "display_filename": asset["display_filename"], "status": asset.get("status", "ready"),
            "sha256": asset["original"].get("sha256", ""), "filename": asset.get("filename", "")}


def list_assets(service, request, family, gallery):
    size = max(1, int(service.settings.get("asset_page_size", 50)))
    cursor = request.query.get("cursor", "")
    order = gallery["asset_order"]
    start = int(cursor) if cursor.isdigit() else 0
    page = order[start:start + size]
    next_cursor = str(start + size) if start + size < len(order) else ""
    return _reply(gallery, {"items": [_asset_item(a, gallery["assets"][a]) for a in page], "next_cursor": next_cursor})


def _valid_payload(payload):
    if not isinstance(payload, dict) or set(payload) != {"client_asset_id", "display_filename", "profile",
                                                         "original", "preview"}:
        return False
    original, preview = payload["original"], payload["preview"]
    if payload["profile"] != PROFILE or not isinstance(original, dict) or not isinstance(preview, dict):
        return False
    if not isinstance(payload["client_asset_id"], str) or not payload["client_asset_id"]:
        return False
    if set(preview) != {"mime_type", "byte_size", "sha256", "width_px", "height_px", "orientation", "color_profile"}:
        return False
    if not isinstance(preview["byte_size"], int) or preview["byte_size"] < 1:
        return False
    return isinstance(original.get("sha256"), str) and isinstance(original.get("byte_size"), int)


def _register(service, gallery, payload):
    for asset_id, asset in gallery["assets"].items():
        if asset["client_asset_id"] == payload["client_asset_id"]:
            return asset_id, asset
    asset_id = "asset_" + secrets.token_hex(16)
    preview = payload["preview"]
    asset = {"client_asset_id": payload["client_asset_id"], "display_filename": payload["display_filename"],
             "original": payload["original"], "preview": preview,
             "preview_upload_object_id": uploads.new_object(service, gallery["owner"], gallery["id"], "preview",
                                                            preview["byte_size"], preview["sha256"])}
    gallery["assets"][asset_id] = asset
    gallery["asset_order"].append(asset_id)
    service.state.count("assets_registered")
    return asset_id, asset


def register_one(service, request, family, gallery):
    payload = _body(request)
    if not _valid_payload(payload):
        return error_reply(400, "INVALID_ASSET", "The photo payload is malformed.")
    asset_id, asset = _register(service, gallery, payload)
    _changed(service, gallery)
    return _reply(gallery, _asset_item(asset_id, asset))


def register_batch(service, request, family, gallery):
    body = _body(request)
    items = body.get("items") if body else None
    limit = int(service.settings.get("capabilities", {}).get("max_assets_per_request", 100))
    if not isinstance(items, list) or not items or len(items) > max(1, min(limit, 100)):
        return error_reply(400, "INVALID_BATCH", "Send between one and the allowed number of photos.")
    if not all(_valid_payload(item) for item in items):
        return error_reply(400, "INVALID_ASSET", "A photo payload is malformed.")
    replies = [_asset_item(*_register(service, gallery, item)) for item in items]
    _changed(service, gallery)
    return _reply(gallery, {"items": replies})


def delete_asset(service, request, family, gallery):
    asset_id = request.match.group("asset")
    if asset_id not in gallery["assets"]:
        return error_reply(404, "NOT_FOUND", "Unknown photo.")
    del gallery["assets"][asset_id]
    gallery["asset_order"].remove(asset_id)
    service.state.count("assets_deleted")
    _changed(service, gallery)
    return _reply(gallery, {"deleted": asset_id})


def _register_archive(kind):
    def handler(service, request, family, gallery):
        body = _body(request)
        if (body is None or not isinstance(body.get("client_archive_id"), str) or body.get("mime_type") != "application/zip"
                or not isinstance(body.get("byte_size"), int) or body["byte_size"] < 1
                or not isinstance(body.get("entries"), list) or body.get("sha256") != body.get("client_archive_id")):
            return error_reply(400, "INVALID_ARCHIVE", "The archive registration is malformed.")
        if any(not isinstance(e, dict) or e.get("asset_id") not in gallery["assets"] for e in body["entries"]):
            return error_reply(422, "UNKNOWN_ASSET", "An archive entry names a photo this gallery lacks.")
        archives = gallery["archives"].setdefault(kind, {})
        archive = archives.get(body["client_archive_id"])
        if archive is None:
            archive = {"archive_id": "archive_" + secrets.token_hex(16), "entries": len(body["entries"]),
                       "upload_object_id": uploads.new_object(service, gallery["owner"], gallery["id"], kind,
                                                              body["byte_size"], body["sha256"])}
            archives[body["client_archive_id"]] = archive
            service.state.count(kind + "_registered")
        gallery["current_" + kind] = body["client_archive_id"]
        _changed(service, gallery)
        return _reply(gallery, {"archive_id": archive["archive_id"], "upload_object_id": archive["upload_object_id"]})
    return handler


def _stage(status, verified, total_bytes):
    return {"status": status, "photos_verified": verified, "phase": "checking" if status == "processing" else status,
            "bytes_completed": total_bytes if status == "ready" else 0, "bytes_total": total_bytes}


def _archive_status(service, gallery, kind):
    current = gallery.get("current_" + kind)
    if not current:
        return "missing", 0
    archive = gallery["archives"][kind][current]
    record = service.state.section("upload_objects")[archive["upload_object_id"]]
    status = {"complete": "ready", "rejected": "rejected"}.get(record["status"], "processing")
    return status, record["byte_size"]


def _processing_state(service, gallery):
    objects = service.state.section("upload_objects")
    # Photos a gallery was seeded with were never uploaded here: they count as checked.
    preview_states = [objects[a["preview_upload_object_id"]]["status"] if a.get("preview_upload_object_id") else "complete"
                      for a in gallery["assets"].values()]
    preview_archive, preview_bytes = _archive_status(service, gallery, "preview_archives")
    archive, archive_bytes = _archive_status(service, gallery, "archives")
    if preview_archive == "ready":
        verified = len(gallery["assets"])
    else:
        verified = sum(1 for s in preview_states if s == "complete")
    previews_ready = preview_archive == "ready" or (preview_states and verified == len(preview_states))
    rejected = sum(1 for s in preview_states if s == "rejected")
    previews = _stage("ready" if previews_ready else "processing", verified, preview_bytes)
    originals = _stage(archive if archive in ("ready", "rejected") else "processing", verified, archive_bytes)
    ready = bool(previews_ready) and archive == "ready" and rejected == 0
    return {"ready": ready, "rejected_assets": rejected, "archive_status": archive,
            "preview_archive_status": preview_archive, "ready_assets": verified,
            "stages": {"previews": previews, "originals": originals}, "worker_status": "running"}


def processing(service, request, family, gallery):
    service.state.count("processing_polls")
    return _reply(gallery, _processing_state(service, gallery))


def access_policy(service, request, family, gallery):
    body = _body(request)
    if body == {"mode": "link"}:
        gallery["access"] = {"mode": "link"}
    elif body and body.get("mode") == "password" and set(body) == {"mode", "password"} \
            and isinstance(body["password"], str) and body["password"]:
        # Only a digest is kept: the state file never holds a gallery password.
        gallery["access"] = {"mode": "password",
                             "password_sha256": hashlib.sha256(body["password"].encode("utf-8")).hexdigest()}
    else:
        return error_reply(400, "INVALID_ACCESS", "The access policy is malformed.")
    _changed(service, gallery)
    return _reply(gallery, {"access": {"mode": gallery["access"]["mode"]}})


def publish(service, request, family, gallery):
    body = _body(request)
    if body is None or not isinstance(body.get("send_email"), bool):
        return error_reply(400, "INVALID_BODY", "send_email is required.")
    if gallery["status"] != "published":
        if not _processing_state(service, gallery)["ready"]:
            return error_reply(409, "ASSETS_NOT_READY", "The photos are still being checked.")
        if gallery["access"] is None:
            return error_reply(409, "ACCESS_REQUIRED", "Set the access policy first.")
        gallery["status"] = "published"
        gallery["slug"] = secrets.token_urlsafe(32)
        expires = datetime.datetime.fromtimestamp(time.time() + 90 * 86400, datetime.timezone.utc)
        gallery["expires_at"] = expires.strftime("%Y-%m-%dT%H:%M:%SZ")
        service.state.count("galleries_published")
        _changed(service, gallery)
    return _reply(gallery, _view(service, gallery))


def change_live(service, request, family, gallery):
    """The wizard's changes of a live gallery: revoking its access closes the link; the
    invitation and the client offer are recorded and answered."""
    action = request.match.group("action")
    if gallery["status"] not in ("published", "revoked"):
        return error_reply(409, "NOT_PUBLISHED", "The gallery is not published.")
    body = _body(request)
    if body is None:
        return error_reply(400, "INVALID_BODY", "A JSON object is required.")
    gallery.setdefault("live_actions", []).append({"action": action, "body": body})
    service.state.count("live_" + action.replace("-", "_"))
    if action == "revoke-access":
        gallery["status"] = "revoked"
        _changed(service, gallery)
        return _reply(gallery, {"status": "revoked"})
    if action == "curated-offers":
        # Each request makes a new offer of the featured print, with its own page.
        offers = gallery.setdefault("curated_offers", [])
        offers.append(body)
        url = "%s/g/%s/offers/%d" % (service.origin(), gallery["slug"], len(offers))
        return _reply(gallery, {"status": "sent" if body.get("send_email") else "created", "action": action,
                                "url": url})
    return _reply(gallery, {"status": "sent", "action": action})


def published_hashes(service, request, family, gallery):
    hashes = sorted({asset["original"].get("sha256", "") for asset in gallery["assets"].values()
                     if asset["original"].get("sha256")})
    return _reply(gallery, {"hashes": hashes})


def register(router, service):
    router.add("POST", GALLERY + "/(?P<action>revoke-access|invitation|curated-offers)", _call(change_live))
    router.add("GET", GALLERY + "/published-hashes", _call(published_hashes))
    router.add("POST", "/api/v2/galleries", create)
    router.add("GET", GALLERY, _call(get))
    router.add("PATCH", GALLERY, _call(update, revision=True, unpublished=True))
    router.add("GET", GALLERY + "/assets", _call(list_assets))
    router.add("POST", GALLERY + "/assets", _call(register_one, revision=True, unpublished=True))
    router.add("POST", GALLERY + "/assets/batch", _call(register_batch, revision=True, unpublished=True))
    router.add("DELETE", GALLERY + "/assets/(?P<asset>asset_[0-9a-f]{32})",
               _call(delete_asset, revision=True, unpublished=True))
    router.add("POST", GALLERY + "/preview-archives", _call(_register_archive("preview_archives"), revision=True,
                                                           unpublished=True))
    router.add("POST", GALLERY + "/archives", _call(_register_archive("archives"), revision=True, unpublished=True))
    router.add("GET", GALLERY + "/processing", _call(processing))
    router.add("PUT", GALLERY + "/access-policy", _call(access_policy, revision=True, unpublished=True))
    router.add("POST", GALLERY + "/publish", _call(publish, revision=True))
