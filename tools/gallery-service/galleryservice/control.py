"""Calls for tests and the demo, under /_control (never recorded, never faulted): fault
switches, the request record, settings, a photographer session without a browser, signed
storage addresses, counters, and stopping the service."""

from . import faults, sessions, storage, uploads
from .replies import Reply, error_reply


def _body(request):
    body = request.json()
    return body if isinstance(body, dict) else {}


def list_faults(service, request):
    return Reply(200, {"faults": service.faults.listed(), "kinds": faults.KINDS})


def add_faults(service, request):
    body = request.json()
    try:
        for switch in body if isinstance(body, list) else [body]:
            service.faults.add(switch)
    except ValueError as exc:
        return error_reply(400, "INVALID_FAULT", str(exc))
    return Reply(200, {"faults": service.faults.listed()})


def clear_faults(service, request):
    service.faults.clear()
    return Reply(200, {"faults": []})


def requests(service, request):
    return Reply(200, {"requests": service.state.recorded()})


def settings(service, request):
    service.settings.update(_body(request))
    return Reply(200, {"settings": service.settings})


def grant(service, request):
    body = _body(request)
    return Reply(200, sessions.grant_photographer(service, body.get("user_id"), body.get("scope"),
                                                  body.get("expires_in")))


def sign_storage(service, request):
    body = _body(request)
    try:
        url = storage.sign(service, str(body["key"]), str(body["md5"]), int(body["length"]),
                           int(body.get("expires_in", 900)))
    except (KeyError, ValueError):
        return error_reply(400, "INVALID_SIGN_REQUEST", "key, md5 and length are required.")
    return Reply(200, {"url": url})


def upload_object(service, request):
    body = _body(request)
    try:
        owner, size, sha256 = str(body["user_id"]), int(body["byte_size"]), str(body["sha256"])
    except (KeyError, ValueError):
        return error_reply(400, "INVALID_UPLOAD_OBJECT", "user_id, byte_size and sha256 are required.")
    with service.state.lock:
        object_id = uploads.new_object(service, owner, None, "test", size, sha256)
        service.state.save()
    return Reply(200, {"upload_object_id": object_id})


def stats(service, request):
    with service.state.lock:
        devices = {device_id: {"locale": d.get("locale")}
                   for device_id, d in service.state.section("devices").items()}
        return Reply(200, {"counters": dict(service.state.section("counters")), "devices": devices,
                           "objects": dict(service.state.section("objects")),
                           "uploads": dict(service.state.section("uploads")),
                           "upload_objects": dict(service.state.section("upload_objects")),
                           "multipart": dict(service.state.section("multipart")),
                           "galleries": dict(service.state.section("galleries"))})


def shutdown(service, request):
    service.stopping.set()
    return Reply(200, {})


def redirected(service, request):
    return Reply(200, {"followed": True})


def register(router, service):
    router.add("GET", "/_control/faults", list_faults)
    router.add("POST", "/_control/faults", add_faults)
    router.add("DELETE", "/_control/faults", clear_faults)
    router.add("GET", "/_control/requests", requests)
    router.add("POST", "/_control/settings", settings)
    router.add("POST", "/_control/grant", grant)
    router.add("POST", "/_control/sign-storage", sign_storage)
    router.add("POST", "/_control/upload-object", upload_object)
    router.add("GET", "/_control/stats", stats)
    router.add("POST", "/_control/shutdown", shutdown)
    # Where the redirect switch points: outside /_control so that a client that followed a
    # redirect shows up in the request record.
    router.add("GET", "/_redirected", redirected)
