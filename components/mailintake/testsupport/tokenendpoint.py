#!/usr/bin/env python3
"""An OAuth2 authorization server for the tests, on 127.0.0.1 only.

Authorization code with PKCE (S256), the device grant, refresh (with a new
refresh token each time), expiry and revocation, and token introspection for
Dovecot. /authorize approves at once and redirects, standing in for the
user's browser. /test/... lets the test steer it. Prints its port on the
first line of standard output.
"""
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlparse

LOCK = threading.Lock()
STATE = {
    "user": "shop",
    "scope": "pop offline_access",  # granted, whatever was asked
    "expires_in": 3600,
    "device_polls": 2,  # pending answers before a device code is approved
    "codes": {},
    "devices": {},
    "access": {},  # token -> {"user", "scope", "expires"}
    "refresh": {},  # token -> {"user", "scope", "revoked"}
    "issued": [],  # every token and code handed out, for the leak scans
    "requests": [],  # (path, grant_type) of every token request
}


def issue(prefix):
    token = prefix + secrets.token_urlsafe(24)
    STATE["issued"].append(token)
    return token


def grant(user, scope, client_id):
    access = issue("at-")
    refresh = issue("rt-")
    STATE["access"][access] = {"user": user, "scope": scope,
                               "expires": time.time() + STATE["expires_in"],
                               "client_id": client_id}
    STATE["refresh"][refresh] = {"user": user, "scope": scope, "revoked": False,
                                 "client_id": client_id}
    return {"access_token": access, "token_type": "Bearer",
            "expires_in": STATE["expires_in"], "refresh_token": refresh, "scope": scope}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None):
        data = json.dumps(body).encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, description="", status=400):
        self.reply(status, {"error": code, "error_description": description})

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode()
        return {k: v[0] for k, v in parse_qs(body, keep_blank_values=True).items()}

    def do_GET(self):
        url = urlparse(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        with LOCK:
            if url.path == "/authorize":
                return self.authorize(q)
            if url.path == "/test/state":
                return self.reply(200, {"issued": STATE["issued"], "requests": STATE["requests"]})
            if url.path == "/test/set":
                for k, v in q.items():
                    STATE[k] = int(v) if v.lstrip("-").isdigit() else v
                return self.reply(200, {})
            if url.path == "/test/revoke":
                for r in STATE["refresh"].values():
                    r["revoked"] = True
                return self.reply(200, {})
            if url.path == "/test/expire":
                for a in STATE["access"].values():
                    a["expires"] = 0
                return self.reply(200, {})
        self.error("not_found", status=404)

    def authorize(self, q):
        redirect = q.get("redirect_uri", "")
        if q.get("response_type") != "code" or not redirect.startswith("http://127.0.0.1:"):
            return self.error("invalid_request", "response_type or redirect_uri")
        if q.get("code_challenge_method") != "S256" or not q.get("code_challenge"):
            return self.error("invalid_request", "PKCE required")
        code = issue("code-")
        STATE["codes"][code] = {"challenge": q["code_challenge"], "redirect": redirect,
                                "client_id": q.get("client_id"), "scope": q.get("scope", "")}
        target = redirect + ("&" if "?" in redirect else "?") + urlencode(
            {"code": code, "state": q.get("state", "")})
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        url = urlparse(self.path)
        f = self.form()
        with LOCK:
            if url.path == "/token":
                STATE["requests"].append([url.path, f.get("grant_type", "")])
                return self.token(f)
            if url.path == "/device":
                device = issue("dc-")
                user_code = "WDJB-MJHT"
                STATE["devices"][device] = {"polls": 0, "client_id": f.get("client_id"),
                                            "scope": f.get("scope", ""), "expires": time.time() + 600}
                return self.reply(200, {"device_code": device, "user_code": user_code,
                                        "verification_uri": "http://127.0.0.1/device",
                                        "expires_in": 600, "interval": 1})
            if url.path == "/introspect":
                a = STATE["access"].get(f.get("token", ""))
                if not a or a["expires"] < time.time():
                    return self.reply(200, {"active": False})
                return self.reply(200, {"active": True, "username": a["user"],
                                        "scope": a["scope"]})
        self.error("not_found", status=404)

    def token(self, f):
        kind = f.get("grant_type")
        if not f.get("client_id"):
            return self.error("invalid_client", "client_id missing", 401)
        if kind == "authorization_code":
            c = STATE["codes"].pop(f.get("code", ""), None)
            if not c or c["redirect"] != f.get("redirect_uri") or c["client_id"] != f["client_id"]:
                return self.error("invalid_grant", "unknown code")
            digest = hashlib.sha256(f.get("code_verifier", "").encode()).digest()
            if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != c["challenge"]:
                return self.error("invalid_grant", "PKCE verification failed")
            return self.reply(200, grant(STATE["user"], STATE["scope"], f["client_id"]))
        if kind == "urn:ietf:params:oauth:grant-type:device_code":
            d = STATE["devices"].get(f.get("device_code", ""))
            if not d:
                return self.error("invalid_grant", "unknown device code")
            if d["expires"] < time.time():
                return self.error("expired_token")
            d["polls"] += 1
            if d["polls"] <= STATE["device_polls"]:
                return self.error("authorization_pending")
            del STATE["devices"][f["device_code"]]
            return self.reply(200, grant(STATE["user"], STATE["scope"], f["client_id"]))
        if kind == "refresh_token":
            r = STATE["refresh"].get(f.get("refresh_token", ""))
            if not r or r["revoked"]:
                return self.error("invalid_grant", "The refresh token has been revoked.")
            r["revoked"] = True  # rotated: the new one replaces it
            return self.reply(200, grant(r["user"], r["scope"], f["client_id"]))
        return self.error("unsupported_grant_type")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
