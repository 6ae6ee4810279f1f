// The editable copy of the snippets; a save stores the blocks that hold a name or a body.
import type { Translator } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import type { Snippet } from "../types";
import { Heading, Hint } from "./controls";
import { NEW_SNIPPET, snippetsToSave } from "./settingsRules";

export interface SnippetDraft {
  list: Snippet[];
  changed: boolean;
}

export function SnippetsSection({
  t,
  draft,
  onDraft,
}: {
  t: Translator;
  draft: SnippetDraft;
  onDraft(d: SnippetDraft): void;
}) {
  const edit = (list: Snippet[]) => onDraft({ list, changed: true });
  const patch = (i: number, change: Partial<Snippet>) =>
    edit(draft.list.map((s, j) => (j === i ? { ...s, ...change } : s)));

  const save = async () => {
    const kept = snippetsToSave(draft.list);
    if (await appStore.getState().saveSnippets(kept)) {
      onDraft({ list: draft.list, changed: false });
      appStore.getState().showToast(t("snippet.saved"));
    }
  };

  return (
    <>
      <Heading>{t("settings.snippets")}</Heading>
      <Hint>{t("snippet.hint")}</Hint>
      {draft.list.length === 0 && <Hint>{t("snippet.empty")}</Hint>}
      {draft.list.map((s, i) => (
        <div className="snippet-item" key={i}>
          <div className="snippet-head">
            <input
              type="text"
              className="snippet-name"
              value={s.name}
              placeholder={t("snippet.name")}
              onChange={(e) => patch(i, { name: e.target.value })}
            />
            <label className="setting-check">
              <input
                type="checkbox"
                checked={s.sendEnter}
                onChange={(e) => patch(i, { sendEnter: e.target.checked })}
              />
              {t("snippet.sendEnter")}
            </label>
            <button
              type="button"
              className="icon"
              title={t("common.delete")}
              onClick={() => edit(draft.list.filter((_, j) => j !== i))}
            >
              ×
            </button>
          </div>
          <textarea
            className="snippet-body"
            rows={2}
            value={s.body}
            placeholder={t("snippet.body")}
            onChange={(e) => patch(i, { body: e.target.value })}
          />
        </div>
      ))}
      <div className="snippet-actions">
        <button type="button" className="btn" onClick={() => edit([...draft.list, { ...NEW_SNIPPET }])}>
          {"+ " + t("snippet.add")}
        </button>
        <button type="button" className="btn primary" disabled={!draft.changed} onClick={() => void save()}>
          {t("common.save")}
        </button>
      </div>
    </>
  );
}
