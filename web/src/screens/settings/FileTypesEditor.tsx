import { useEffect, useRef, useState, type CSSProperties, type FormEvent } from 'react';
import { getFileTypes, saveFileTypes } from '../../api/settings';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { ErrorBox } from '../../ui/ErrorBox';
import { useFocusReturn } from '../../ui/focus';
import { TextField } from '../../ui/TextField';
import { captionStyle, colors, monoFont, palette } from '../../ui/theme';
import { errorMessage } from '../../shared/errorText';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import {
  MAX_EXTENSION_LENGTH, availableSuggestions, listToSave, normalizeExtension, withExtension, withoutExtension,
} from './fileTypes';

export const SAVED_NOTICE_MS = 2500;

const chipStyle: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  padding: '4px 10px',
  border: `1px solid ${colors.border}`,
  borderRadius: 9999,
  fontSize: 13,
};

const suggestionStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 8,
  padding: '8px 10px',
  border: `1px solid ${palette.gray200}`,
  borderRadius: 8,
  fontSize: 13,
};

// A reply that is no list enables nothing.
function typesOf(exts: unknown): string[] {
  return Array.isArray(exts) ? exts.map(String) : [];
}

export function FileTypesEditor() {
  // The enabled list as loaded, edited here and saved: a save's reply is the list the service
  // now holds, so it is loaded as such, and its failure is the editor's error as a load's is.
  const types = useLatestLoad(() => getFileTypes().then(typesOf), [], [] as string[]);
  const enabled = types.data;
  const [addText, setAddText] = useState('');
  const [saving, setSaving] = useState(false);
  const [savedNotice, setSavedNotice] = useState(false);
  const shown = useShown();
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const saveButton = useFocusReturn<HTMLButtonElement>(saving);
  const error = types.error === null ? null : errorMessage(types.error);
  const statusShown = savedNotice || (error !== null && !saving);

  useEffect(
    () => () => {
      timers.current.forEach((timer) => clearTimeout(timer));
      timers.current = [];
    },
    [],
  );

  const add = (event: FormEvent) => {
    event.preventDefault();
    const ext = normalizeExtension(addText);
    setAddText('');
    if (ext !== null) types.set((current) => withExtension(current, ext));
  };

  const save = async () => {
    saveButton.pressed();
    setSaving(true);
    const list = listToSave(enabled);
    const saved = await types.reload(async () => ((await saveFileTypes(list)) ?? list).map(String));
    if (!shown()) return;
    if (saved) {
      setSavedNotice(true);
      const timer = setTimeout(() => {
        timers.current = timers.current.filter((t) => t !== timer);
        if (shown()) setSavedNotice(false);
      }, SAVED_NOTICE_MS);
      timers.current.push(timer);
    }
    setSaving(false);
  };

  const available = availableSuggestions(enabled);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={captionStyle}>Only files with these extensions will be watched and queued. You can add your own.</div>
      {error !== null && <ErrorBox>{error}</ErrorBox>}
      {enabled.length > 0 && (
        <div>
          <div style={{ ...captionStyle, marginBottom: 6 }}>Enabled</div>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
            {/* The same text may be listed twice; the index keeps the chips apart. */}
            {enabled.map((ext, index) => (
              <label key={`${index}:${ext}`} style={chipStyle}>
                <input
                  type="checkbox"
                  checked
                  onChange={() => types.set((current) => withoutExtension(current, ext))}
                  style={{ width: 16, height: 16, margin: 0 }}
                />
                <span style={{ fontFamily: monoFont }}>{ext}</span>
              </label>
            ))}
          </div>
        </div>
      )}
      <div>
        <div style={{ ...captionStyle, marginBottom: 6 }}>Available</div>
        {available.length === 0 ? (
          <div style={captionStyle}>No more suggestions.</div>
        ) : (
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))', gap: 8 }}>
            {available.map((ext) => (
              <label key={ext} style={suggestionStyle}>
                <input
                  type="checkbox"
                  checked={false}
                  onChange={() => types.set((current) => [...current, ext])}
                  style={{ margin: 0 }}
                />
                <span style={{ fontFamily: monoFont }}>{ext}</span>
              </label>
            ))}
          </div>
        )}
      </div>
      <form onSubmit={add} style={{ display: 'flex', gap: 8 }} aria-label="Add a file type">
        <TextField
          compact
          aria-label="Add extension"
          placeholder="Add extension, e.g. .pxn"
          maxLength={MAX_EXTENSION_LENGTH}
          value={addText}
          onChange={(event) => setAddText(event.target.value)}
        />
        <SecondaryButton type="submit" disabled={!addText.trim()}>
          Add
        </SecondaryButton>
      </form>
      <div style={{ display: 'flex', justifyContent: 'flex-end', alignItems: 'center' }}>
        <PrimaryButton ref={saveButton.ref} onClick={() => void save()} disabled={saving}>
          {saving ? 'Saving…' : 'Save'}
        </PrimaryButton>
        {/* The status region holds the notice and the error only, and is there before they come,
            so that they are announced; empty, it takes no room. */}
        <span
          role="status"
          style={{ display: 'inline-flex', alignItems: 'center', gap: 12, marginLeft: statusShown ? 12 : 0, fontSize: 13 }}
        >
          {savedNotice && <span style={{ color: palette.emerald700 }}>✓ File types saved</span>}
          {error !== null && !saving && <span style={{ color: palette.red700 }}>{error}</span>}
        </span>
      </div>
      <div style={captionStyle}>Changes are saved locally and applied to new scans and incoming watcher events.</div>
    </div>
  );
}
