// Bootstrap: the stored density first, so the first drawing has the right row heights; then the root.
import { createRoot } from 'react-dom/client';
import { loadDensity } from './guide/DensitySetting';
import { initFullscreenController } from './window/FullscreenController';
import { mediaFramework } from './player/MediaFramework';
import { AppRoot } from './ui/AppRoot';
import { RootErrorBoundary } from './ui/RootErrorBoundary';
import './styles/base.css';
import './styles/app.css';
import './styles/wizard.css';
import './styles/open-problem.css';
import './styles/root-error.css';
import './styles/guide-grid.css';
import './styles/guide-screen.css';
import './styles/notifications.css';
import './styles/details.css';
import './styles/settings.css';
import './styles/shortcuts.css';
import './styles/mini-guide.css';
import './styles/quick-tune.css';
import './styles/player.css';

loadDensity();
void initFullscreenController();
// Asked now, so that a play finds the answer in.
mediaFramework.prepare();
const mount = document.getElementById('root');
if (mount) {
  // The root's own failures: going back mounts it afresh, which opens the active connection again.
  createRoot(mount).render(
    <RootErrorBoundary>
      <AppRoot />
    </RootErrorBoundary>,
  );
}
