"""A small client for the W3C WebDriver HTTP protocol (standard library only)."""

import http.client
import json


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


class WebDriver:
    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.session_id = None

    def request(self, method, path, body=None, timeout=30.0):
        """One request; every call carries a client-side time-out, since a driver can wait forever."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            data = None if body is None else json.dumps(body).encode()
            headers = {"Content-Type": "application/json"} if data is not None else {}
            conn.request(method, path, body=data, headers=headers)
            resp = conn.getresponse()
            raw = resp.read()
        finally:
            conn.close()
        payload = json.loads(raw) if raw else {}
        value = payload.get("value") if isinstance(payload, dict) else None
        if resp.status >= 400:
            err = value if isinstance(value, dict) else {}
            raise WebDriverError(resp.status, err.get("error", "unknown error"), err.get("message", raw.decode()))
        return value

    def status(self, timeout=2.0):
        return self.request("GET", "/status", timeout=timeout)

    def new_session(self, capabilities, timeout=20.0):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=timeout)
        self.session_id = value["sessionId"]
        return value

    def _s(self, suffix=""):
        return f"/session/{self.session_id}{suffix}"

    def delete_session(self, timeout=10.0):
        if self.session_id is None:
            return
        try:
            self.request("DELETE", self._s(), timeout=timeout)
        finally:
            self.session_id = None

    def set_timeouts(self, **timeouts):
        self.request("POST", self._s("/timeouts"), timeouts)

    def navigate(self, url, timeout=30.0):
        self.request("POST", self._s("/url"), {"url": url}, timeout=timeout)

    def current_url(self):
        return self.request("GET", self._s("/url"))

    def execute(self, script, *args, timeout=30.0):
        return self.request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)}, timeout=timeout)

    def execute_async(self, script, *args, timeout=30.0):
        return self.request("POST", self._s("/execute/async"), {"script": script, "args": list(args)}, timeout=timeout)

    def screenshot_png(self):
        import base64

        return base64.b64decode(self.request("GET", self._s("/screenshot")))

    def find_css(self, selector):
        value = self.request("POST", self._s("/element"), {"using": "css selector", "value": selector})
        return next(iter(value.values()))

    def element_text(self, element):
        return self.request("GET", self._s(f"/element/{element}/text"))
