"""Print-order drafts: POST /order-drafts (one per account and selection hash), photo
uploads opened by init (one per draft and SHA-256), their chunks at the offset the service
holds (409 CHUNK_OFFSET_MISMATCH otherwise) and completion, which checks the received bytes
against the declared size and SHA-256. Chunks of uploads that no init opened go on to the
plain chunk call of orders.py.

Settings (/_control/settings): "order_chunk_size" (the draft's "chunk_size_bytes", default
262144) and "photo_chunk_size" (an init's own, none by default).
Control: GET /_control/order-drafts lists the drafts with their photos and stored files."""

import hashlib
import os
import secrets

from . import orders
from .replies import Reply, error_reply
from .sessions import authorize

NAME = r"[A-Za-z0-9_-]{1,80}"
DRAFT = r"/api/v2/order-drafts/(?P<draft>" + NAME + ")"
MIMES = ("image/jpeg", "image/png", "image/tiff")


def _draft(service, request, family):
    draft = service.state.section("order_drafts").get(request.match.group("draft"))
    if draft is None or draft["owner"] != family["user_id"]:
        return None
    return draft


def create(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json()
    if not isinstance(body, dict) or not isinstance(body.get("selection_hash"), str) or \
            not isinstance(body.get("title"), str):
        return error_reply(400, "INVALID_REQUEST", "selection_hash and title are required.")
    with service.state.lock:
        drafts = service.state.section("order_drafts")
        draft = next((d for d in drafts.values()
                      if d["owner"] == family["user_id"] and d["selection_hash"] == body["selection_hash"]), None)
        if draft is None:
            draft_id = "order_" + secrets.token_hex(12)
            draft = {"id": draft_id, "owner": family["user_id"], "selection_hash": body["selection_hash"],
                     "title": body["title"], "photos": {}}
            drafts[draft_id] = draft
        service.state.save()
        done = [p["sha256"] for p in draft["photos"].values() if p["status"] == "complete"]
        return Reply(201, {"draft_id": draft["id"], "chunk_size_bytes": service.settings.get("order_chunk_size", 262144),
                           "uploaded_sha256": done})


def init(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json()
    if not isinstance(body, dict) or body.get("mime_type") not in MIMES or \
            not isinstance(body.get("sha256"), str) or not isinstance(body.get("byte_size"), int) or \
            body["byte_size"] < 1 or not isinstance(body.get("filename"), str) or \
            not all(isinstance(body.get(k), int) and body[k] > 0 for k in ("width_px", "height_px")):
        return error_reply(400, "INVALID_PHOTO", "The photo description is malformed.")
    with service.state.lock:
        draft = _draft(service, request, family)
        if draft is None:
            return error_reply(404, "NOT_FOUND", "Unknown order draft.")
        photo = next((p for p in draft["photos"].values() if p["sha256"] == body["sha256"]), None)
        if photo is None:
            upload_id = "up_" + secrets.token_hex(12)
            photo = {"upload_id": upload_id, "sha256": body["sha256"], "byte_size": body["byte_size"],
                     "filename": body["filename"], "mime_type": body["mime_type"], "received_bytes": 0,
                     "status": "pending", "object": service.state.object_path("order-photos/%s/%s" % (draft["id"], upload_id))}
            draft["photos"][upload_id] = photo
            service.state.section("order_uploads")["%s/%s" % (draft["id"], upload_id)] = True
            service.state.count("order_photos_opened")
        service.state.count("order_inits")
        service.state.save()
        reply = {"status": photo["status"], "upload_id": photo["upload_id"], "received_bytes": photo["received_bytes"]}
        if "photo_chunk_size" in service.settings:
            reply["chunk_size_bytes"] = service.settings["photo_chunk_size"]
        return Reply(200, reply)


def chunk(service, request):
    key = "%s/%s" % (request.match.group("draft"), request.match.group("upload"))
    with service.state.lock:
        opened = key in service.state.section("order_uploads")
    if not opened:
        return orders.chunk(service, request)
    family, refused = authorize(service, request)
    if refused:
        return refused
    offset_text = request.headers.get("x-upload-offset", "")
    if request.headers.get("content-type") != "application/octet-stream" or not request.body or \
            not offset_text.isdigit() or request.query.get("offset") != offset_text:
        return error_reply(400, "INVALID_CHUNK", "Send the chunk's bytes at the offset of the address.")
    with service.state.lock:
        draft = _draft(service, request, family)
        photo = draft["photos"].get(request.match.group("upload")) if draft else None
        if photo is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        if int(offset_text) != photo["received_bytes"]:
            return error_reply(409, "CHUNK_OFFSET_MISMATCH", "The service holds another amount of this photo.")
        if photo["received_bytes"] + len(request.body) > photo["byte_size"]:
            return error_reply(400, "INVALID_CHUNK", "The chunk goes past the photo's size.")
        with open(photo["object"], "ab") as f:
            f.write(request.body)
        photo["received_bytes"] += len(request.body)
        service.state.count("order_chunks")
        service.state.save()
        return Reply(200, {"received_bytes": photo["received_bytes"]})


def complete(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        draft = _draft(service, request, family)
        photo = draft["photos"].get(request.match.group("upload")) if draft else None
        if photo is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        if photo["status"] != "complete":
            digest = hashlib.sha256()
            if os.path.exists(photo["object"]):
                with open(photo["object"], "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
            if photo["received_bytes"] != photo["byte_size"] or digest.hexdigest() != photo["sha256"]:
                return error_reply(422, "PHOTO_MISMATCH", "The received photo does not match its description.")
            photo["status"] = "complete"
            service.state.save()
        return Reply(200, {"status": "complete"})


def list_drafts(service, request):
    with service.state.lock:
        return Reply(200, {"drafts": list(service.state.section("order_drafts").values())})


def register(router, service):
    router.add("POST", "/api/v2/order-drafts", create)
    router.add("POST", DRAFT + "/photos/init", init)
    router.add("PUT", DRAFT + "/photos/(?P<upload>" + NAME + ")/chunk", chunk)
    router.add("POST", DRAFT + "/photos/(?P<upload>" + NAME + ")/complete", complete)
    router.add("GET", "/_control/order-drafts", list_drafts)
