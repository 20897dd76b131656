// Bootstrap: the stored density first, so the first drawing has the right row heights; then the root.
import { createRoot } from 'react-dom/client';
import { loadDensity } from './guide/DensitySetting';
import { initFullscreenController } from './ui/FullscreenController';
import { AppRoot } from './ui/AppRoot';
import './styles/base.css';
import './styles/app.css';
import './styles/wizard.css';
import './styles/guide-grid.css';

loadDensity();
void initFullscreenController();
const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(<AppRoot />);
}
