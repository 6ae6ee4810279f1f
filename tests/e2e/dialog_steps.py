"""Steps the dialog tests share: filling a form field found by its caption, choosing in a select, clicking a
button by its text, and what the secret service holds."""

import json
import os
import stat
import subprocess

from workspace import CTRL, RELEASE


class DialogSteps:
    """Mixed into a WorkspaceCase."""

    def field(self, caption, scope=".modal"):
        """A CSS selector of the control captioned `caption` in a dialog's form (the control gets a marker)."""
        found = self.js("""
            const [scope, caption] = arguments;
            const field = [...document.querySelectorAll(scope + ' .field')]
                .find(f => f.firstElementChild && f.firstElementChild.textContent === caption);
            const control = field && field.querySelector('input, select');
            if (!control) return false;
            control.setAttribute('data-e2e', caption);
            return true;
        """, scope, caption)
        self.assertTrue(found, f"no field {caption!r}")
        return f'[data-e2e={json.dumps(caption)}]'

    def fill(self, caption, text, scope=".modal"):
        """Replaces the field's text the way a user does: select all, then type."""
        selector = self.field(caption, scope)
        self.click(selector)
        self.send_keys_to(selector, CTRL + "a" + RELEASE)  # text typed in the same call would be lost
        self.send_keys_to(selector, text)

    def choose(self, caption, value, scope=".modal"):
        """Picks an option of a select (WebDriver cannot drive the native option list)."""
        self.js("""
            const el = document.querySelector(arguments[0]);
            el.value = arguments[1];
            el.dispatchEvent(new Event('change', {bubbles: true}));
        """, self.field(caption, scope), value)

    def click_button(self, text, scope="body"):
        """A real click on the button that reads `text`."""
        index = self.js("""
            return [...document.querySelectorAll(arguments[0] + ' button')].findIndex(b => b.textContent === arguments[1])
        """, scope, text)
        self.assertGreaterEqual(index, 0, f"no button {text!r}")
        self.click(f"{scope} button", index)

    def click_tool(self, title, index=0):
        """A row tool, shown only while the row is hovered: clicked in the page."""
        self.js("document.querySelectorAll(arguments[0])[arguments[1]].click()", f'[title={json.dumps(title)}]', index)

    def toast(self):
        return self.js("const t = document.querySelector('.drop-toast'); return t && !t.hidden ? t.textContent : null")

    def stored_secret(self, entry_id):
        """The secret the app stored for an entry, read from the secret service by another client."""
        out = subprocess.run(["secret-tool", "lookup", "service", "Korvalin", "account", entry_id],
                             capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None

    def files_holding(self, text):
        """The regular files of the app's environment (home, runtime and temporary folders) that hold `text`."""
        holders = []
        for folder, _, files in os.walk(self.env.root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if not stat.S_ISREG(os.lstat(path).st_mode):
                        continue
                    with open(path, "rb") as f:
                        if text.encode() in f.read():
                            holders.append(path)
                except OSError:
                    pass
        return holders
