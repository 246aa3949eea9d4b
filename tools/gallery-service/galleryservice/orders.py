"""Print-order photo chunks: binary PUTs with X-Upload-Offset. The order drafts themselves
are added with the order calls; a chunk upload here starts its upload record on first use."""

from .replies import Reply, error_reply
from .sessions import authorize

CHUNK_PATH = r"/api/v2/order-drafts/(?P<draft>[A-Za-z0-9_-]{1,80})/photos/(?P<upload>[A-Za-z0-9_-]{1,80})/chunk"


def chunk(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    if request.headers.get("content-type") != "application/octet-stream" or not request.body:
        return error_reply(415, "INVALID_CHUNK", "Send the chunk's bytes as application/octet-stream.")
    offset_text = request.headers.get("x-upload-offset", "")
    if not offset_text.isdigit() or request.query.get("offset") != offset_text:
        return error_reply(400, "INVALID_OFFSET", "X-Upload-Offset must match the offset in the address.")
    key = "%s/%s" % (request.match.group("draft"), request.match.group("upload"))
    with service.state.lock:
        upload = service.state.section("uploads").setdefault(key, {"received_bytes": 0,
                                                                   "user_id": family["user_id"]})
        if upload["user_id"] != family["user_id"]:
            return error_reply(403, "FORBIDDEN", "This upload belongs to another account.")
        if int(offset_text) != upload["received_bytes"]:
            return error_reply(409, "OFFSET_MISMATCH", "The chunk does not continue the upload.")
        with open(service.state.object_path("order-chunks/" + key), "ab") as f:
            f.write(request.body)
        upload["received_bytes"] += len(request.body)
        service.state.save()
        return Reply(200, {"received_bytes": upload["received_bytes"]})


def register(router, service):
    router.add("PUT", CHUNK_PATH, chunk)
