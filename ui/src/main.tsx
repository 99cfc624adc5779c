import { render } from 'preact';
import { installReceiver, send } from './bridge';
import { MainScreen } from './components/MainScreen';
import { receive } from './store';
import './styles.css';

installReceiver(receive);
render(<MainScreen />, document.getElementById('root')!);
send({ op: 'ready' });

if (import.meta.env.DEV && new URLSearchParams(location.search).has('mock')) {
  void import('./dev/mockState').then((m) => m.playMockState(location.search));
}
