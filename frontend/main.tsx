// Bootstrap: mounts the root component into the page's #root element.
import { createRoot } from 'react-dom/client';
import { AppRoot } from './ui/AppRoot';
import './styles/base.css';
import './styles/app.css';
import './styles/wizard.css';

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(<AppRoot />);
}
