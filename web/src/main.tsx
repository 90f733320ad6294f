// The page entry of the main window.
import { createRoot } from 'react-dom/client';
import { listen } from '@webshell/api/core';
import { Boot } from './app/Boot';
import { registerDevToolsKey } from './boot/devtools';
import { decidePlatform } from './boot/platform';
import { installFocusRing } from './ui/focusRing';

decidePlatform();
registerDevToolsKey();
installFocusRing();

const root = document.getElementById('root');
if (root) createRoot(root).render(<Boot />);

// The shell says so just before it exits; there is nothing to save.
listen('app://quit', () => undefined).catch(() => undefined);
