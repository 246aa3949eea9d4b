"""Object storage on the service's own origin ("/_local/storage"): PUTs to pre-signed
addresses. A signature covers the object key, its MD5, its length and an expiry; the PUT
must carry that MD5 as Content-MD5 and exactly that many bytes, and its body must match."""

import base64
import hashlib
import hmac
import os
import secrets
import time
import urllib.parse

from .replies import Reply, error_reply

PATH = "/_local/storage"


def _secret(service):
    with service.state.lock:
        storage = service.state.section("storage")
        if "signing_key" not in storage:
            storage["signing_key"] = secrets.token_hex(32)
            service.state.save()
        return storage["signing_key"].encode("ascii")


def _signature(service, key, md5, length, expires):
    message = "PUT\n%s\n%s\n%d\n%d" % (key, md5, length, expires)
    return hmac.new(_secret(service), message.encode("utf-8"), hashlib.sha256).hexdigest()


def sign(service, key, md5, length, expires_in=900):
    """The pre-signed address (origin, path and query) of one object PUT; `md5` is the
    Base64 MD5 the PUT must send as Content-MD5."""
    expires = int(time.time() + expires_in)
    query = urllib.parse.urlencode({"key": key, "md5": md5, "length": length, "expires": expires,
                                    "signature": _signature(service, key, md5, length, expires)})
    return "%s%s?%s" % (service.origin(), PATH, query)


def stored(service, key):
    with service.state.lock:
        return service.state.section("objects").get(key)


BLOCK = 1024 * 1024


def _receive(service, request, key, length):
    """Streams the body into a temporary beside the object; answers (temporary path, bytes
    received, MD5 digest, SHA-256 hex)."""
    md5, sha256 = hashlib.md5(), hashlib.sha256()
    final = service.state.object_path(key)
    # The "store_objects" setting false (benchmarks) checks every byte but keeps none, so
    # the disk under the service does not time the transfer.
    keep = service.settings.get("store_objects", True)
    temporary = "%s.receiving-%s" % (final, secrets.token_hex(8)) if keep else os.devnull
    received = 0
    with open(temporary, "wb") as f:
        if request.stream is not None:
            while True:
                block = request.stream.read(min(BLOCK, length + 1 - received))
                if not block:
                    break
                received += len(block)
                md5.update(block)
                sha256.update(block)
                f.write(block)
                if received > length:
                    break
        else:
            received = len(request.body)
            md5.update(request.body)
            sha256.update(request.body)
            f.write(request.body)
    return temporary, received, md5.digest(), sha256.hexdigest()


def put(service, request):
    q = request.query
    try:
        key, md5 = q["key"], q["md5"]
        length, expires = int(q["length"]), int(q["expires"])
        signature = q["signature"]
    except (KeyError, ValueError):
        return error_reply(400, "MALFORMED_SIGNATURE", "The upload address is incomplete.")
    if not hmac.compare_digest(signature, _signature(service, key, md5, length, expires)):
        return error_reply(403, "SIGNATURE_MISMATCH", "The upload address was not signed here.")
    expired = service.faults.take(request.method, request.target, kinds={"expired-signature"})
    if expired or expires < time.time():
        return error_reply(403, "SIGNATURE_EXPIRED", "The upload address has expired.")
    if request.headers.get("content-md5") != md5:
        return error_reply(400, "INVALID_DIGEST", "Content-MD5 does not match the signature.")
    if request.headers.get("content-length") != str(length):
        return error_reply(400, "INCOMPLETE_BODY", "The body length does not match the signature.")
    temporary, received, actual, sha256 = _receive(service, request, key, length)
    keep = temporary != os.devnull
    if received != length or base64.b64encode(actual).decode("ascii") != md5:
        if keep:
            os.unlink(temporary)
        if received != length:
            return error_reply(400, "INCOMPLETE_BODY", "The body length does not match the signature.")
        return error_reply(400, "BAD_DIGEST", "The body does not match its Content-MD5.")
    if keep:
        os.replace(temporary, service.state.object_path(key))
    etag = '"%s"' % actual.hex()
    with service.state.lock:
        service.state.section("objects")[key] = {"bytes": length, "etag": etag, "md5": md5, "sha256": sha256,
                                                 "kept": keep}
        service.state.count("storage_bytes", length)
        service.state.save(durable=False)
    return Reply(200, {"etag": etag}, headers={"ETag": etag})


def register(router, service):
    router.add("PUT", PATH, put)
