"""Upload objects and their multipart uploads: a registration (an asset's preview, a preview
archive, an originals archive) makes an upload object that expects a byte size and a
SHA-256; the client opens an upload of it, has its parts signed for object storage, PUTs
them there and completes the upload. The service then checks the whole object against its
SHA-256 in the background; the processing call reports the outcome.

Settings (/_control/settings): "part_size_bytes" (default 8 MiB), "signature_seconds"
(default 900), "extra_signed_headers" (added to every signed part's headers),
"store_objects" (default true; false keeps no bytes, for benchmarks), "confirmed_parts_included" (default true: opening an upload answers its
confirmed parts at once; false makes the client ask with GET /uploads/<id>)."""

import base64
import datetime
import hashlib
import re
import secrets
import threading
import time

from . import storage
from .replies import Reply, error_reply
from .sessions import authorize

HEX64 = re.compile(r"^[0-9a-f]{64}$")
UPLOAD_OBJECT = r"(?P<object>uobj_[0-9a-f]{32})"
UPLOAD = r"(?P<upload>upload_[0-9a-f]{32})"
DEFAULT_PART_SIZE = 8 * 1024 * 1024


def new_object(service, owner, gallery_id, kind, byte_size, sha256):
    """Registers an upload object (under the state lock); answers its id."""
    object_id = "uobj_" + secrets.token_hex(16)
    service.state.section("upload_objects")[object_id] = {
        "owner": owner, "gallery": gallery_id, "kind": kind, "byte_size": int(byte_size),
        "sha256": sha256, "upload_id": None, "status": "pending"}
    return object_id


def object_status(service, object_id):
    """"pending", "verifying", "complete" or "rejected" (under the state lock)."""
    record = service.state.section("upload_objects").get(object_id)
    return record["status"] if record else "pending"


def _part_key(upload_id, number):
    return "parts/%s/%d" % (upload_id, number)


def _confirmed(service, upload):
    objects = service.state.section("objects")
    parts = []
    for number in range(1, _part_count(upload) + 1):
        stored = objects.get(_part_key(upload["upload_id"], number))
        if stored is not None:
            parts.append({"part_number": number, "sha256": stored["sha256"], "byte_size": stored["bytes"]})
    return parts


def _part_count(upload):
    size, part = upload["byte_size"], upload["part_size_bytes"]
    return max(1, (size + part - 1) // part)


def _state(service, upload, include_parts):
    reply = {"upload_id": upload["upload_id"], "status": upload["status"],
             "part_size_bytes": upload["part_size_bytes"], "byte_size": upload["byte_size"],
             "confirmed_parts_included": bool(include_parts)}
    if include_parts:
        reply["confirmed_parts"] = _confirmed(service, upload)
    return reply


def _owned_upload(service, request, family):
    upload = service.state.section("multipart").get(request.match.group("upload"))
    if upload is None or upload["owner"] != family["user_id"]:
        return None
    return upload


def open_upload(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        record = service.state.section("upload_objects").get(request.match.group("object"))
        if record is None or record["owner"] != family["user_id"]:
            return error_reply(404, "NOT_FOUND", "Unknown upload object.")
        uploads = service.state.section("multipart")
        upload = uploads.get(record["upload_id"]) if record["upload_id"] else None
        if upload is None or upload["status"] == "rejected":
            upload_id = "upload_" + secrets.token_hex(16)
            upload = {"upload_id": upload_id, "object": request.match.group("object"),
                      "owner": family["user_id"], "byte_size": record["byte_size"],
                      "part_size_bytes": int(service.settings.get("part_size_bytes", DEFAULT_PART_SIZE)),
                      "status": "open"}
            uploads[upload_id] = upload
            record["upload_id"] = upload_id
            record["status"] = "pending"
            service.state.count("uploads_opened")
            service.state.save()
        include = service.settings.get("confirmed_parts_included", True)
        return Reply(200, _state(service, upload, include))


def get_upload(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        upload = _owned_upload(service, request, family)
        if upload is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        return Reply(200, _state(service, upload, True))


def _valid_manifest(part, upload):
    if not isinstance(part, dict):
        return False
    number, size = part.get("part_number"), part.get("byte_size")
    if not isinstance(number, int) or not 1 <= number <= _part_count(upload):
        return False
    if not isinstance(size, int) or not 1 <= size <= upload["part_size_bytes"]:
        return False
    if not isinstance(part.get("sha256"), str) or not HEX64.match(part["sha256"]):
        return False
    try:
        return len(base64.b64decode(part.get("content_md5", ""), validate=True)) == 16
    except (ValueError, TypeError):
        return False


def _signed(service, upload, part):
    seconds = int(service.settings.get("signature_seconds", 900))
    url = storage.sign(service, _part_key(upload["upload_id"], part["part_number"]), part["content_md5"],
                       part["byte_size"], seconds)
    expires = datetime.datetime.fromtimestamp(time.time() + seconds, datetime.timezone.utc)
    headers = {"content-md5": part["content_md5"], "content-length": str(part["byte_size"])}
    headers.update(service.settings.get("extra_signed_headers", {}))
    return {"part_number": part["part_number"], "url": url, "headers": headers,
            "expires_at": expires.strftime("%Y-%m-%dT%H:%M:%SZ")}


def sign_parts(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json()
    with service.state.lock:
        upload = _owned_upload(service, request, family)
        if upload is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        parts = body.get("parts") if isinstance(body, dict) else None
        limit = int(service.settings.get("capabilities", {}).get("max_signed_parts_per_request", 8)) or 1
        if not isinstance(parts, list) or not parts or len(parts) > max(limit, 1):
            return error_reply(400, "INVALID_PARTS", "Send between one and the allowed number of parts.")
        if not all(_valid_manifest(part, upload) for part in parts):
            return error_reply(400, "INVALID_PART", "A part manifest is malformed.")
        service.state.count("parts_signed", len(parts))
        return Reply(200, {"parts": [_signed(service, upload, part) for part in parts]})


def sign_part(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    part = request.json()
    with service.state.lock:
        upload = _owned_upload(service, request, family)
        if upload is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        if isinstance(part, dict):
            part = dict(part, part_number=int(request.match.group("number")))
        if not _valid_manifest(part, upload):
            return error_reply(400, "INVALID_PART", "The part manifest is malformed.")
        service.state.count("parts_signed")
        return Reply(200, _signed(service, upload, part))


def _verify(service, upload_id):
    """Reads the stored parts in order and compares the whole object with its SHA-256."""
    with service.state.lock:
        upload = service.state.section("multipart")[upload_id]
        record = service.state.section("upload_objects")[upload["object"]]
        keys = [_part_key(upload_id, n) for n in range(1, _part_count(upload) + 1)]
        paths = [service.state.object_path(key) for key in keys]
        kept = all(service.state.section("objects")[key].get("kept", True) for key in keys)
        expected = record["sha256"]
    digest = hashlib.sha256()
    try:
        if not kept:
            # Parts checked on arrival but not kept ("store_objects" false): nothing to read.
            raise StopIteration
        for path in paths:
            with open(path, "rb") as f:
                while True:
                    block = f.read(storage.BLOCK * 4)
                    if not block:
                        break
                    digest.update(block)
        verdict = "complete" if digest.hexdigest() == expected else "rejected"
    except StopIteration:
        verdict = "complete"
    except OSError:
        verdict = "rejected"
    with service.state.lock:
        upload["status"] = verdict
        record["status"] = verdict
        service.state.count("objects_" + verdict)
        service.state.save()


def complete(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        upload = _owned_upload(service, request, family)
        if upload is None:
            return error_reply(404, "NOT_FOUND", "Unknown upload.")
        if upload["status"] in ("verifying", "complete"):
            return Reply(200, _state(service, upload, False))
        confirmed = _confirmed(service, upload)
        if len(confirmed) != _part_count(upload) or sum(p["byte_size"] for p in confirmed) != upload["byte_size"]:
            return error_reply(409, "PARTS_MISSING", "Not every part of the upload is stored.")
        upload["status"] = "verifying"
        service.state.section("upload_objects")[upload["object"]]["status"] = "verifying"
        service.state.save()
        reply = _state(service, upload, False)
    threading.Thread(target=_verify, args=(service, upload["upload_id"]), daemon=True).start()
    return Reply(200, reply)


def register(router, service):
    router.add("POST", "/api/v2/upload-objects/%s/uploads" % UPLOAD_OBJECT, open_upload)
    router.add("GET", "/api/v2/uploads/%s" % UPLOAD, get_upload)
    router.add("POST", "/api/v2/uploads/%s/parts/sign" % UPLOAD, sign_parts)
    router.add("POST", "/api/v2/uploads/%s/parts/(?P<number>[1-9][0-9]{0,5})/sign" % UPLOAD, sign_part)
    router.add("POST", "/api/v2/uploads/%s/complete" % UPLOAD, complete)
