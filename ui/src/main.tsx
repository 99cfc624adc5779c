import { render } from 'preact';
import { installReceiver, send } from './bridge';
import { installWindowKeys } from './keyboard';
import { MainScreen } from './components/MainScreen';
import { onceLoaded, receive } from './store';
import './styles.css';

installReceiver(receive);
installWindowKeys();
render(<MainScreen />, document.getElementById('root')!);
// Tells the core when the restored batch is first painted (for its log): a
// message posted from the next frame's callback runs once that frame is drawn.
onceLoaded(() =>
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => send({ op: 'batchShown' });
    channel.port2.postMessage(0);
  }),
);
send({ op: 'ready' });
