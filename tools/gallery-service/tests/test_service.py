"""The local gallery service, started as a process on a free port for each test case."""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "gallery_service.py")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


OPENER = urllib.request.build_opener(NoRedirect, urllib.request.ProxyHandler({}))


class ServiceCase(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.folder = self.temp.name
        port_file = os.path.join(self.folder, "port")
        self.out = open(os.path.join(self.folder, "stdout"), "w")
        self.err = open(os.path.join(self.folder, "stderr"), "w")
        self.process = subprocess.Popen(
            [sys.executable, SCRIPT, "--state", os.path.join(self.folder, "state"), "--port-file", port_file,
             "--max-seconds", "120"], stdout=self.out, stderr=self.err)
        for _ in range(400):
            if os.path.exists(port_file):
                break
            time.sleep(0.025)
        with open(port_file) as f:
            self.port = int(f.read())
        self.origin = "http://127.0.0.1:%d" % self.port
        self.issued = []

    def tearDown(self):
        try:
            self.call("POST", "/_control/shutdown", {})
        except OSError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()
        # Nothing the service wrote may hold a token or secret it handed out.
        for root, _, files in os.walk(self.folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                for secret in self.issued:
                    self.assertNotIn(secret.encode(), data, "a secret in " + name)
        self.temp.cleanup()

    def call(self, method, path, body=None, headers=None, raw=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        request = urllib.request.Request(self.origin + path, data=data, method=method, headers=headers or {})
        if body is not None and raw is None:
            request.add_header("Content-Type", "application/json")
        try:
            with OPENER.open(request, timeout=30) as response:
                return response.status, dict(response.headers), response.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def json_call(self, *args, **kwargs):
        status, headers, body = self.call(*args, **kwargs)
        return status, headers, json.loads(body) if body else None

    def grant(self, **options):
        status, _, answer = self.json_call("POST", "/_control/grant", options)
        self.assertEqual(status, 200)
        self.issued += [answer["access_token"], answer["refresh_token"]]
        return answer

    def refresh(self, refresh_token, key=None):
        headers = {"Idempotency-Key": key} if key else {}
        status, _, answer = self.json_call("POST", "/oauth/token", {
            "client_id": "quillmar-desktop", "grant_type": "refresh_token", "refresh_token": refresh_token},
            headers=headers)
        if status == 200:
            self.issued += [answer["access_token"], answer["refresh_token"]]
        return status, answer

    def bearer(self, token):
        return {"Authorization": "Bearer " + token, "Accept": "application/json"}


class Sessions(ServiceCase):
    def test_refresh_rotates_tokens_and_replays_by_idempotency_key(self):
        session = self.grant()
        status, first = self.refresh(session["refresh_token"], key="K1")
        self.assertEqual(status, 200)
        self.assertEqual(len(first["access_token"]), 43)
        status, again = self.refresh(session["refresh_token"], key="K1")
        self.assertEqual((status, again), (200, first), "the same key answers the same refresh")
        status, _ = self.refresh(session["refresh_token"], key="K2")
        self.assertEqual(status, 400, "a rotated refresh token is refused under a new key")
        stats = self.json_call("GET", "/_control/stats")[2]
        self.assertEqual(stats["counters"]["refreshes"], 1)

    def test_api_calls_need_a_live_bearer_token(self):
        session = self.grant(user_id="user_one")
        status, _, me = self.json_call("GET", "/api/v2/me", headers=self.bearer(session["access_token"]))
        self.assertEqual((status, me["user_id"], me["account_kind"]), (200, "user_one", "photographer"))
        status, _, caps = self.json_call("GET", "/api/v2/capabilities", headers=self.bearer(session["access_token"]))
        self.assertEqual((status, caps["contract_version"]), (200, 2))
        status, _, body = self.json_call("GET", "/api/v2/me", headers=self.bearer("x" * 43))
        self.assertEqual((status, body["error"]["code"]), (401, "UNAUTHORIZED"))
        self.assertEqual(self.json_call("POST", "/oauth/revoke", {"client_id": "quillmar-desktop",
                                                                  "token": session["refresh_token"]})[0], 200)
        self.assertEqual(self.json_call("GET", "/api/v2/me", headers=self.bearer(session["access_token"]))[0], 401)
        self.assertEqual(self.refresh(session["refresh_token"])[0], 400)

    def test_device_sessions_are_bound_to_their_secret(self):
        device = {"client_id": "quillmar-desktop", "device_id": "0e7f6a58-8a43-4f0e-9d59-4b1b6f1b2c3d",
                  "device_secret": "s" * 43, "locale": "de"}
        self.issued.append(device["device_secret"])
        status, _, answer = self.json_call("POST", "/api/v2/device-sessions", device)
        self.assertEqual(status, 200)
        self.issued += [answer["access_token"], answer["refresh_token"]]
        status, _, me = self.json_call("GET", "/api/v2/me", headers=self.bearer(answer["access_token"]))
        self.assertEqual(me["account_kind"], "internal_device")
        self.assertEqual(self.json_call("POST", "/api/v2/device-sessions", dict(device, device_secret="t" * 43))[0], 401)
        stats = self.json_call("GET", "/_control/stats")[2]
        self.assertEqual(stats["devices"][device["device_id"]]["locale"], "de")

    def test_record_names_tokens_by_label_only(self):
        session = self.grant()
        self.call("GET", "/api/v2/me", headers=self.bearer(session["access_token"]))
        # The service records a request after answering it, so the record may trail the answer.
        for _ in range(200):
            _, _, recorded = self.json_call("GET", "/_control/requests")
            if recorded["requests"] and recorded["requests"][-1]["path"] == "/api/v2/me":
                break
            time.sleep(0.025)
        entry = recorded["requests"][-1]
        self.assertEqual(entry["path"], "/api/v2/me")
        self.assertTrue(entry["auth"].startswith("photographer-access-"))


class SignIn(ServiceCase):
    def authorize(self, verifier, decision="approve", state="s" * 43):
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        fields = {"response_type": "code", "client_id": "quillmar-desktop",
                  "redirect_uri": "http://127.0.0.1:4567/oauth/callback", "state": state,
                  "code_challenge": challenge, "code_challenge_method": "S256",
                  "scope": "profile galleries:read"}
        query = urllib.parse.urlencode(fields)
        status, _, page = self.call("GET", "/oauth/authorize?" + query)
        self.assertEqual(status, 200)
        self.assertIn(b"approve", page)
        form = urllib.parse.urlencode(dict(fields, decision=decision)).encode()
        status, headers, _ = self.call("POST", "/oauth/authorize", raw=form,
                                       headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 302)
        location = urllib.parse.urlsplit(headers["Location"])
        self.assertEqual(location.netloc, "127.0.0.1:4567")
        return dict(urllib.parse.parse_qsl(location.query)), fields

    def test_a_code_is_exchanged_once_and_only_with_its_verifier(self):
        verifier = "v" * 43
        query, fields = self.authorize(verifier)
        self.assertEqual(query["state"], "s" * 43)
        body = {"client_id": "quillmar-desktop", "grant_type": "authorization_code", "code": query["code"],
                "redirect_uri": fields["redirect_uri"]}
        status, _, answer = self.json_call("POST", "/oauth/token", dict(body, code_verifier="w" * 43))
        self.assertEqual((status, answer["error"]), (400, "invalid_grant"))
        query, _ = self.authorize(verifier)
        body["code"] = query["code"]
        status, _, answer = self.json_call("POST", "/oauth/token", dict(body, code_verifier=verifier))
        self.assertEqual(status, 200)
        self.issued += [answer["access_token"], answer["refresh_token"]]
        self.assertEqual(answer["scope"], "profile galleries:read")
        status, _, answer = self.json_call("POST", "/oauth/token", dict(body, code_verifier=verifier))
        self.assertEqual((status, answer["error"]), (400, "invalid_grant"))

    def test_a_refusal_returns_access_denied_and_bad_requests_get_no_redirect(self):
        query, _ = self.authorize("v" * 43, decision="deny")
        self.assertEqual(query, {"error": "access_denied", "state": "s" * 43})
        status, _, _ = self.call("GET", "/oauth/authorize?response_type=code&client_id=quillmar-desktop"
                                 "&redirect_uri=http://evil.example/oauth/callback")
        self.assertEqual(status, 400)


class Faults(ServiceCase):
    def switch(self, **switch):
        self.assertEqual(self.call("POST", "/_control/faults", switch)[0], 200)

    def test_each_switch_answers_its_fault_the_given_number_of_times(self):
        session = self.grant()
        auth = self.bearer(session["access_token"])
        cases = [
            ({"kind": "429", "retry_after": "7"}, 429, "RATE_LIMITED"),
            ({"kind": "503"}, 503, "SERVICE_UNAVAILABLE"),
            ({"kind": "401"}, 401, "UNAUTHORIZED"),
            ({"kind": "insufficient-scope"}, 403, "INSUFFICIENT_SCOPE"),
            ({"kind": "409"}, 409, "REVISION_CONFLICT"),
            ({"kind": "redirect"}, 302, None),
            ({"kind": "reply", "status": 201, "body": "[1]"}, 201, None),
        ]
        for switch, status, code in cases:
            with self.subTest(switch=switch["kind"]):
                self.switch(path="^/api/v2/me$", **switch)
                got, headers, body = self.call("GET", "/api/v2/me", headers=auth)
                self.assertEqual(got, status)
                if code:
                    self.assertEqual(json.loads(body)["error"]["code"], code)
                if switch["kind"] == "429":
                    self.assertEqual(headers["Retry-After"], "7")
                if switch["kind"] == "reply":
                    self.assertEqual(body, b"[1]")
                if switch["kind"] == "redirect":
                    self.assertEqual(headers["Location"], "/_redirected")
                self.assertEqual(self.call("GET", "/api/v2/me", headers=auth)[0], 200, "used up after one")

    def test_oversize_and_slow_replies(self):
        self.switch(kind="oversize", path="^/api/v2/capabilities$")
        status, _, body = self.call("GET", "/api/v2/capabilities")
        self.assertEqual((status, len(body)), (200, 4 * 1024 * 1024 + 1))
        self.switch(kind="oversize", bytes=4 * 1024 * 1024)
        body = self.call("GET", "/api/v2/capabilities")[2]
        self.assertEqual(len(body), 4 * 1024 * 1024)
        self.assertIsInstance(json.loads(body), dict)
        self.switch(kind="slow", delay=0.5, path="capabilities")
        start = time.monotonic()
        self.call("GET", "/api/v2/capabilities")
        self.assertGreaterEqual(time.monotonic() - start, 0.5)

    def test_unknown_switches_are_refused(self):
        self.assertEqual(self.call("POST", "/_control/faults", {"kind": "meteor"})[0], 400)


class Storage(ServiceCase):
    def signed(self, key, body, **extra):
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        status, _, answer = self.json_call("POST", "/_control/sign-storage",
                                           dict({"key": key, "md5": md5, "length": len(body)}, **extra))
        self.assertEqual(status, 200)
        return answer["url"][len(self.origin):], md5

    def test_put_checks_signature_digest_and_length(self):
        body = b"photo bytes" * 100
        path, md5 = self.signed("g/one/part-1", body)
        status, headers, _ = self.call("PUT", path, raw=body, headers={"Content-MD5": md5})
        self.assertEqual(status, 200)
        self.assertEqual(headers["ETag"], '"%s"' % hashlib.md5(body).hexdigest())
        self.assertEqual(self.call("PUT", path, raw=body[:-1], headers={"Content-MD5": md5})[0], 400)
        self.assertEqual(self.call("PUT", path, raw=b"x" * len(body), headers={"Content-MD5": md5})[0], 400)
        self.assertEqual(self.call("PUT", path.replace("part-1", "part-2"), raw=body,
                                   headers={"Content-MD5": md5})[0], 403, "the key is signed")
        self.call("POST", "/_control/faults", {"kind": "expired-signature"})
        status, _, answer = self.json_call("PUT", path, raw=body, headers={"Content-MD5": md5})
        self.assertEqual((status, answer["error"]["code"]), (403, "SIGNATURE_EXPIRED"))
        expired, md5 = self.signed("g/one/part-3", body, expires_in=-5)
        self.assertEqual(self.call("PUT", expired, raw=body, headers={"Content-MD5": md5})[0], 403)


    def test_a_fault_on_a_streamed_put_leaves_the_connection_usable(self):
        import http.client
        body = b"z" * (3 * 1024 * 1024)
        path, md5 = self.signed("g/one/big", body)
        self.call("POST", "/_control/faults", {"kind": "503", "path": "^/_local/storage"})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for expected in (503, 200):
            connection.request("PUT", path, body=body, headers={"Content-MD5": md5})
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.status, expected)
        connection.close()


class Galleries(ServiceCase):
    PART = 5 * 1024 * 1024

    def api(self, method, path, body=None, token=None, headers=None):
        return self.json_call(method, "/api/v2" + path, body, headers=dict(self.bearer(token), **(headers or {})))

    def payload(self, client_id, preview):
        return {"client_asset_id": client_id, "display_filename": client_id + ".jpg", "profile": "original-webp2500-v1",
                "original": {"filename": client_id + ".jpg", "mime_type": "image/jpeg", "byte_size": 10,
                             "sha256": "0" * 64},
                "preview": {"mime_type": "image/webp", "byte_size": len(preview),
                            "sha256": hashlib.sha256(preview).hexdigest(), "width_px": 1, "height_px": 1,
                            "orientation": 1, "color_profile": "sRGB"}}

    def send(self, token, object_id, data):
        status, _, upload = self.api("POST", "/upload-objects/%s/uploads" % object_id, {}, token)
        self.assertEqual(status, 200)
        part = {"part_number": 1, "byte_size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                "content_md5": base64.b64encode(hashlib.md5(data).digest()).decode()}
        status, _, signed = self.api("POST", "/uploads/%s/parts/sign" % upload["upload_id"], {"parts": [part]}, token)
        self.assertEqual(status, 200)
        entry = signed["parts"][0]
        self.assertEqual(entry["headers"], {"content-md5": part["content_md5"], "content-length": str(len(data))})
        status, _, _ = self.call("PUT", entry["url"][len(self.origin):], raw=data,
                                 headers={"Content-MD5": part["content_md5"]})
        self.assertEqual(status, 200)
        status, _, state = self.api("GET", "/uploads/" + upload["upload_id"], None, token)
        self.assertEqual(state["confirmed_parts"], [{"part_number": 1, "sha256": part["sha256"],
                                                     "byte_size": len(data)}])
        return self.api("POST", "/uploads/%s/complete" % upload["upload_id"], {}, token)

    def test_a_gallery_is_made_once_per_draft_follows_its_revision_and_publishes_only_when_verified(self):
        token = self.grant()["access_token"]
        status, headers, gallery = self.api("POST", "/galleries", {"client_draft_id": "D1", "title": "T"}, token)
        self.assertEqual(status, 201)
        again = self.api("POST", "/galleries", {"client_draft_id": "D1", "title": "T"}, token)
        self.assertEqual(again[2]["id"], gallery["id"])
        other = self.grant(user_id="user_" + "e" * 32)["access_token"]
        self.assertEqual(self.api("GET", "/galleries/" + gallery["id"], None, other)[0], 404)

        path = "/galleries/" + gallery["id"]
        etag = headers["ETag"]
        preview = b"webp bytes"
        status, headers, batch = self.api("POST", path + "/assets/batch", {"items": [self.payload("a:1", preview)]},
                                          token, {"If-Match": etag})
        self.assertEqual(status, 200)
        self.assertEqual(self.api("PATCH", path, {"title": "U"}, token, {"If-Match": etag})[0], 412, "stale ETag")
        etag = headers["ETag"]
        self.assertEqual(self.api("PATCH", path, {"title": "U"}, token, {"If-Match": etag})[0], 200)

        item = batch["items"][0]
        status, _, processing = self.api("GET", path + "/processing?advance=1", None, token)
        self.assertFalse(processing["ready"])
        self.assertEqual(self.api("POST", path + "/publish", {"send_email": False}, token)[2]["error"]["code"],
                         "ASSETS_NOT_READY")
        # A preview whose bytes differ from its registered SHA-256 is rejected by the check.
        status, _, done = self.send(token, item["preview_upload_object_id"], b"webp bytez")
        self.assertEqual((status, done["status"]), (200, "verifying"))
        for _ in range(100):
            processing = self.api("GET", path + "/processing?advance=1", None, token)[2]
            if processing["rejected_assets"]:
                break
            time.sleep(0.05)
        self.assertEqual(processing["rejected_assets"], 1)

    def test_storage_of_a_part_is_checked_before_the_upload_completes(self):
        token = self.grant(user_id="user_" + "f" * 32)["access_token"]
        data = b"q" * 1000
        status, _, made = self.json_call("POST", "/_control/upload-object",
                                         {"user_id": "user_" + "f" * 32, "byte_size": len(data),
                                          "sha256": hashlib.sha256(data).hexdigest()})
        object_id = made["upload_object_id"]
        status, _, upload = self.api("POST", "/upload-objects/%s/uploads" % object_id, {}, token)
        self.assertEqual(self.api("POST", "/uploads/%s/complete" % upload["upload_id"], {}, token)[0], 409)
        status, _, done = self.send(token, object_id, data)
        self.assertEqual(status, 200)
        for _ in range(100):
            state = self.api("POST", "/upload-objects/%s/uploads" % object_id, {}, token)[2]
            if state["status"] == "complete":
                break
            time.sleep(0.05)
        self.assertEqual(state["status"], "complete")


class LiveChanges(ServiceCase):
    def api(self, method, path, body=None, token=None):
        return self.json_call(method, "/api/v2" + path, body, headers=self.bearer(token))

    def test_a_seeded_gallery_answers_its_processing_state(self):
        owner = self.grant(user_id="user_seeded")
        status, _, seeded = self.json_call("POST", "/_control/seed-galleries", {
            "user_id": "user_seeded", "assets": [{"sha256": "a" * 64, "filename": "a.jpg"}]})
        self.assertEqual(status, 200)
        status, _, processing = self.api("GET", "/galleries/%s/processing" % seeded["ids"][0], None,
                                         owner["access_token"])
        self.assertEqual(status, 200)
        self.assertEqual(processing["ready_assets"], 1)

    def test_each_curated_offer_has_its_own_page_and_the_invitation_none(self):
        owner = self.grant(user_id="user_offer")
        status, _, seeded = self.json_call("POST", "/_control/seed-galleries", {"user_id": "user_offer"})
        self.assertEqual(status, 200)
        path = "/galleries/%s/" % seeded["ids"][0]
        token = owner["access_token"]
        first = self.api("POST", path + "curated-offers", {"send_email": False}, token)[2]
        second = self.api("POST", path + "curated-offers", {"send_email": True, "recipient_email": "c@x.lt"}, token)[2]
        self.assertEqual((first["status"], second["status"]), ("created", "sent"))
        self.assertTrue(first["url"].endswith("/offers/1"))
        self.assertTrue(second["url"].endswith("/offers/2"))
        invitation = self.api("POST", path + "invitation", {"recipient_email": "c@x.lt"}, token)[2]
        self.assertEqual(invitation, {"status": "sent", "action": "invitation"})


class Selections(ServiceCase):
    def test_a_selection_link_answers_only_its_owner_with_the_chosen_photos(self):
        import hashlib
        import urllib.parse
        owner = self.grant(user_id="user_owner")
        other = self.grant(user_id="user_other")
        status, _, seeded = self.json_call("POST", "/_control/seed-galleries", {
            "user_id": "user_owner", "title": "Wedding",
            "assets": [{"display_filename": "IMG_1.jpg", "sha256": "a" * 64},
                       {"display_filename": "IMG_2.jpg", "sha256": "b" * 64}]})
        self.assertEqual(status, 200)
        gallery_id = seeded["ids"][0]
        _, _, listing = self.json_call("GET", "/api/v2/galleries?limit=5", headers=self.bearer(owner["access_token"]))
        assets = listing["items"][0]["ordered_asset_ids"]
        self.assertEqual(len(assets), 2)
        status, _, stored = self.json_call("POST", "/_control/favourites",
                                           {"gallery_id": gallery_id, "asset_ids": [assets[1], "asset_" + "0" * 32]})
        self.assertEqual(status, 200)
        slug = stored["share_url"].rsplit("/", 1)[1]
        self.assertEqual(len(slug), 43)
        gallery_hash = hashlib.sha256(slug.encode()).hexdigest()

        def ask(token, ref, gallery=gallery_hash):
            query = urllib.parse.urlencode({"gallery_hash": gallery, "ref": ref})
            return self.json_call("GET", "/api/v2/galleries/selection?" + query, headers=self.bearer(token))

        status, _, answer = ask(owner["access_token"], stored["ref"])
        self.assertEqual(status, 200)
        self.assertEqual(answer, {"title": "Wedding", "items": [{"asset_id": assets[1], "name": "IMG_2.jpg"},
                                                                {"asset_id": "asset_" + "0" * 32, "name": ""}]})
        status, _, answer = ask(owner["access_token"], "fav=" + assets[0])
        self.assertEqual(answer["items"], [{"asset_id": assets[0], "name": "IMG_1.jpg"}])
        self.assertEqual(ask(other["access_token"], stored["ref"])[0], 404)
        self.assertEqual(ask(owner["access_token"], "set=favset_unknown")[0], 404)
        self.assertEqual(ask(owner["access_token"], stored["ref"], "f" * 64)[0], 404)


class Bounds(unittest.TestCase):
    def test_service_stops_after_its_request_budget(self):
        with tempfile.TemporaryDirectory() as folder:
            port_file = os.path.join(folder, "port")
            process = subprocess.Popen([sys.executable, SCRIPT, "--state", folder + "/state", "--port-file",
                                        port_file, "--max-requests", "2"], stdout=subprocess.DEVNULL)
            for _ in range(400):
                if os.path.exists(port_file):
                    break
                time.sleep(0.025)
            with open(port_file) as f:
                origin = "http://127.0.0.1:%d" % int(f.read())
            for _ in range(2):
                try:
                    OPENER.open(origin + "/_control/stats", timeout=10).read()
                except urllib.error.HTTPError:
                    pass
            self.assertEqual(process.wait(timeout=10), 0)


class Pricing(ServiceCase):
    def device(self):
        device = {"client_id": "quillmar-desktop", "device_id": "1e7f6a58-8a43-4f0e-9d59-4b1b6f1b2c3d",
                  "device_secret": "d" * 43, "locale": "en"}
        self.issued.append(device["device_secret"])
        answer = self.json_call("POST", "/api/v2/device-sessions", device)[2]
        self.issued += [answer["access_token"], answer["refresh_token"]]
        return self.bearer(answer["access_token"])

    def test_the_price_book_is_saved_only_against_its_revision(self):
        auth = self.bearer(self.grant()["access_token"])
        status, _, book = self.json_call("GET", "/api/v2/price-book", headers=auth)
        self.assertEqual((status, book["markup_basis_points"], book["tax"]["country"]), (200, 10000, "LT"))
        body = {"country": "LT", "markup_basis_points": 15050, "revision": book["revision"]}
        status, _, saved = self.json_call("PUT", "/api/v2/price-book", body, headers=auth)
        self.assertEqual((status, saved["markup_basis_points"]), (200, 15050))
        self.assertNotEqual(saved["revision"], book["revision"])
        for refused, expected in ((body, 409), (dict(body, revision=saved["revision"], markup_basis_points=100001), 400),
                                  (dict(body, revision=saved["revision"], country="Lithuania"), 400)):
            self.assertEqual(self.json_call("PUT", "/api/v2/price-book", refused, headers=auth)[0], expected)

    def test_the_sales_preview_prices_the_catalogue_with_the_markup_asked_for(self):
        auth = self.bearer(self.grant()["access_token"])
        status, _, preview = self.json_call("GET", "/api/v2/galleries/sales-preview?markup_basis_points=7500&locale=en",
                                            headers=auth)
        self.assertEqual(status, 200)
        self.assertTrue(preview["is_partner"])
        item = [i for i in preview["items"] if i["product_id"] == "framed_760x560_black"][0]
        self.assertEqual((item["partner_gross_minor"], item["retail_minor"]), (8500, 14900))
        self.assertEqual(preview["markup_basis_points"], 7500)
        for query in ("locale=en%26x", "markup_basis_points=-5&locale=en", "markup_basis_points=1&locale=e"):
            self.assertEqual(self.call("GET", "/api/v2/galleries/sales-preview?" + query, headers=auth)[0], 400)

    def test_a_device_accepts_only_the_terms_version_the_service_names(self):
        self.json_call("POST", "/_control/settings", {"device_terms_required": True, "terms_version": "2027-01-05"})
        auth = self.device()
        me = self.json_call("GET", "/api/v2/me", headers=auth)[2]
        self.assertEqual((me["terms_accepted"], me["required_terms_version"]), (False, "2027-01-05"))
        stale = {"accepted": True, "terms_version": "2026-12-02"}
        self.assertEqual(self.json_call("POST", "/api/v2/me/accept-terms", stale, headers=auth)[0], 409)
        status, _, answer = self.json_call("POST", "/api/v2/me/accept-terms", dict(stale, terms_version="2027-01-05"),
                                           headers=auth)
        self.assertEqual((status, answer["terms_accepted"]), (200, True))
        status, headers, page = self.call("GET", "/lt/terms-of-use/")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertIn(b"2027-01-05", page)
        self.assertEqual(self.call("GET", "/lt/cookies/")[0], 404)
        preview = self.json_call("GET", "/api/v2/galleries/sales-preview?locale=de", headers=auth)[2]
        self.assertEqual((preview["terms_accepted"], preview["is_partner"], preview["account_kind"]),
                         (True, False, "internal_device"))


if __name__ == "__main__":
    unittest.main()
