// Lint rules for the UI: the recommended JavaScript and TypeScript rules and React's hooks rules. Layout is
// Prettier's job (.prettierrc.json), so no rule here is about formatting. A rule switched off for one line says why
// on that line.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // A terminal's output is parsed for escape sequences: matching control characters is the point there.
      "no-control-regex": "off",
    },
  },
);
