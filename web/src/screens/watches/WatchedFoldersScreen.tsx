import { useCallback, useEffect, useRef, useState } from 'react';
import { open } from '@webshell/api/dialog';
import { addWatchedFolder, listWatchedFolders, removeWatchedFolder } from '../../api/dirs';
import { getUserMe } from '../../api/user';
import type { WatchedFolder } from '../../api/types';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { Card, CardStack } from '../../ui/Card';
import { ErrorBox } from '../../ui/ErrorBox';
import { useFocusReturn } from '../../ui/focus';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { TextField } from '../../ui/TextField';
import { captionStyle, cardHeadingStyle, colors, monoFont } from '../../ui/theme';
import { errorMessage, failureText } from '../../shared/errorText';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import {
  anySelected, folderKey, keepSelection, normalizePickedPath, selectedFolders, withoutKeys, type Selection,
} from './folderRules';

function identityOf(profile: { email?: unknown; user_id?: unknown } | null | undefined): string | null {
  if (!profile) return null;
  if (typeof profile.email === 'string' && profile.email) return profile.email;
  const id = profile.user_id;
  if (id === undefined || id === null || id === '') return null;
  return String(id);
}

function isFolderRecord(entry: unknown): entry is WatchedFolder {
  return typeof entry === 'object' && entry !== null;
}

// The list as last loaded, and the ticks on it.
interface Listed {
  folders: WatchedFolder[];
  selection: Selection;
}

const NOTHING_LISTED: Listed = { folders: [], selection: {} };

// Entries that are no records cannot be shown or removed; they are skipped. A reload keeps the
// ticks of the rows still listed.
function keepListed(held: Listed, reply: unknown): Listed {
  const folders = Array.isArray(reply) ? reply.filter(isFolderRecord) : [];
  return { folders, selection: keepSelection(held.selection, folders) };
}

export function WatchedFoldersScreen() {
  const [pathText, setPathText] = useState('');
  const [recursive, setRecursive] = useState(true);
  const [busy, setBusy] = useState(false);
  // The one message of the screen, of its loads and of its actions alike: the latest shows.
  const [error, setError] = useState<string | null>(null);
  const shown = useShown();
  // Loads are not serialised: the last answer to arrive sets the list. Only leaving drops one.
  const listed = useLatestLoad(() => listWatchedFolders(), [], NOTHING_LISTED, {
    keep: keepListed,
    failed: (failure) => setError(errorMessage(failure)),
  });
  const { folders, selection } = listed.data;
  const setSelection = (next: (current: Selection) => Selection) =>
    listed.set((held) => ({ ...held, selection: next(held.selection) }));
  const { refresh } = listed;
  const load = useCallback(() => {
    setError(null);
    refresh();
  }, [refresh]);
  // The list may depend on who is signed in: it is loaded again once the identity is known.
  const identity = useLatestLoad(() => getUserMe().then(identityOf), [], null);
  // The focus stays with the button pressed; when "Remove selected" has nothing left to remove,
  // it goes to the heading beside it.
  const listHeading = useRef<HTMLHeadingElement>(null);
  const addButton = useFocusReturn<HTMLButtonElement>(busy);
  const removeButton = useFocusReturn<HTMLButtonElement>(busy, listHeading);

  useEffect(() => {
    if (identity.data !== null) load();
  }, [identity.data, load]);

  const browse = async () => {
    setError(null);
    try {
      const picked = await open({
        directory: true,
        multiple: false,
        title: 'Select a folder to watch',
        ...(pathText ? { defaultPath: pathText } : {}),
      });
      if (!shown()) return;
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (typeof chosen === 'string' && chosen) setPathText(normalizePickedPath(chosen));
    } catch (err) {
      if (shown()) setError(failureText(err, 'Folder picker failed.'));
    }
  };

  const add = async () => {
    const path = pathText.trim();
    if (!path) return;
    addButton.pressed();
    setBusy(true);
    try {
      await addWatchedFolder({ path, recursive });
      if (!shown()) return;
      setPathText(path);
      load();
    } catch (err) {
      if (shown()) setError(failureText(err, 'Failed to add directory'));
    } finally {
      if (shown()) setBusy(false);
    }
  };

  const removeSelected = async () => {
    if (!anySelected(selection)) return;
    const doomed = selectedFolders(folders, selection);
    if (doomed.length === 0) return;
    removeButton.pressed();
    setBusy(true);
    setError(null);
    try {
      // One at a time, stopping at the first failure: what was removed stays removed. Leaving
      // the screen does not stop the removals the user asked for; only their answers are dropped.
      for (const folder of doomed) await removeWatchedFolder(folder.path);
      if (!shown()) return;
      setSelection((current) => withoutKeys(current, doomed.map(folderKey)));
      load();
    } catch (err) {
      if (shown()) setError(failureText(err, 'Failed to remove folder(s)'));
    } finally {
      if (shown()) setBusy(false);
    }
  };

  const toggle = (key: string, on: boolean) => setSelection((current) => ({ ...current, [key]: on }));

  return (
    <ScreenFrame title="Watched Folders">
      <CardStack>
        <Card title="Add a watched folder">
          {error !== null && <ErrorBox style={{ marginBottom: 12 }}>{error}</ErrorBox>}
          <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
            <label htmlFor="watched-folder-path" style={captionStyle}>
              Folder path
            </label>
            {/* The buttons sit on the field's own line, beside it. */}
            <div style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
              <TextField
                id="watched-folder-path"
                compact
                placeholder="E:/photos"
                value={pathText}
                onChange={(event) => setPathText(event.target.value)}
                style={{ flex: 1, minWidth: 0 }}
              />
              <div style={{ display: 'flex', gap: 8 }}>
                <SecondaryButton onClick={() => void browse()} style={{ minWidth: 110 }}>
                  Browse…
                </SecondaryButton>
                <PrimaryButton ref={addButton.ref} onClick={() => void add()} disabled={busy || !pathText.trim()} style={{ minWidth: 110 }}>
                  {busy ? 'Adding…' : 'Add'}
                </PrimaryButton>
              </div>
            </div>
            <label style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 14 }}>
              <input type="checkbox" checked={recursive} onChange={(event) => setRecursive(event.target.checked)} />
              Watch subfolders (recursive)
            </label>
          </div>
        </Card>
        <Card>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 12 }}>
            <h2 ref={listHeading} tabIndex={-1} style={{ ...cardHeadingStyle, margin: 0 }}>
              Watched folders
            </h2>
            <SecondaryButton ref={removeButton.ref} onClick={() => void removeSelected()} disabled={busy || !anySelected(selection)}>
              Remove selected
            </SecondaryButton>
          </div>
          {folders.length === 0 ? (
            <div style={{ color: colors.caption }}>No watched folders.</div>
          ) : (
            <div style={{ overflowX: 'auto' }}>
              <table style={{ width: '100%', fontSize: 14, borderCollapse: 'collapse' }}>
                <thead>
                  <tr style={{ textAlign: 'left' }}>
                    <th style={{ width: 32, padding: '6px 8px' }} />
                    <th style={{ padding: '6px 8px' }}>Folder</th>
                    <th style={{ padding: '6px 8px' }}>Recursive</th>
                  </tr>
                </thead>
                <tbody>
                  {folders.map((folder, index) => {
                    const key = folderKey(folder);
                    return (
                      // The service may list a folder twice under one key; the index keeps rows apart.
                      <tr key={`${index}:${key}`} style={{ borderTop: `1px solid ${colors.border}` }}>
                        <td style={{ padding: '6px 8px' }}>
                          <input
                            type="checkbox"
                            aria-label={`Select ${folder.path}${folder.recursive ? ' (recursive)' : ''}`}
                            checked={Boolean(selection[key])}
                            onChange={(event) => toggle(key, event.target.checked)}
                          />
                        </td>
                        <td style={{ padding: '6px 8px', fontFamily: monoFont, wordBreak: 'break-all' }}>{folder.path}</td>
                        <td style={{ padding: '6px 8px', color: folder.recursive ? undefined : colors.caption }}>
                          {folder.recursive ? 'Yes' : 'No'}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
        </Card>
      </CardStack>
    </ScreenFrame>
  );
}
