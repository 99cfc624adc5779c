import type { ComponentChildren, TargetedEvent } from 'preact';
import { useRef, useState } from 'preact/hooks';
import {
  closeDetectionSettings,
  forgetDetectionSecret,
  saveDetectionSettings,
  testDetectionConnection,
} from '../actions';
import { useModalFocus } from '../focusTrap';
import type { DetectionField, DetectionForm, DetectionMode, DetectionSettingsWindow as Window } from '../types';
import { SpinnerIcon } from './icons';
import { WindowTitleBar } from './WindowTitleBar';

const choices: { mode: DetectionMode; label: string; hint: string }[] = [
  { mode: 'service', label: 'Gavelry detection service', hint: 'A gavelry-detect service, on this computer or your network.' },
  {
    mode: 'modelServer',
    label: 'Model server (OpenAI-compatible)',
    hint: 'A hosted vision model, or a model server on this computer (Ollama, llama.cpp, vLLM).',
  },
  { mode: 'off', label: 'Off', hint: 'Lots are not sent anywhere.' },
];

const input =
  'w-full rounded-xl border border-hairline bg-white px-3 py-2 text-sm text-ink outline-none transition-colors placeholder:text-muted/70 focus:border-black disabled:cursor-not-allowed disabled:bg-field disabled:text-muted';

const button =
  'flex items-center gap-2 whitespace-nowrap rounded-full px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

function Field(props: {
  field: DetectionField;
  label: string;
  window: Window;
  children: ComponentChildren;
  note?: ComponentChildren;
}) {
  const setBy = props.window.setBy[props.field];
  const error = props.window.errors[props.field];
  return (
    <div class="flex flex-col gap-1.5">
      <label class="flex flex-col gap-1.5">
        <span class="text-xs font-semibold uppercase tracking-wider text-muted">{props.label}</span>
        {props.children}
      </label>
      {setBy && (
        <span data-testid={`detection-set-by-${props.field}`} class="text-xs text-muted">
          {setBy}
        </span>
      )}
      {!setBy && props.note && <span class="text-xs text-muted">{props.note}</span>}
      {error && (
        <span data-testid={`detection-error-${props.field}`} role="alert" class="text-xs font-medium text-red-700">
          {error}
        </span>
      )}
    </div>
  );
}

/** Says a secret is kept, with the button that removes it. */
function StoredSecret({ what, secret, keyring }: { what: string; secret: 'serviceToken' | 'apiKey'; keyring: boolean }) {
  return (
    <>
      {`A ${what} is ${keyring ? 'stored in the keyring' : 'kept'}; leave empty to keep it. `}
      <button
        type="button"
        data-testid={`detection-forget-${secret}`}
        onClick={() => forgetDetectionSecret(secret)}
        class="font-semibold text-ink underline underline-offset-2 hover:text-black"
      >
        Remove it
      </button>
    </>
  );
}

const text = (set: (value: string) => void) => (e: TargetedEvent<HTMLInputElement>) => set(e.currentTarget.value);

/**
 * "Image Detection Settings": where lots are sent for their titles and
 * descriptions. The core keeps the rules (what is valid, what the
 * environment sets, where keys go); the window holds what is typed until
 * "Save" or "Test Connection" sends it. Keys never come back from the core:
 * an empty key field keeps the key already stored. Escape or the close
 * button closes it without saving.
 */
export function DetectionSettingsWindow({ window: shown }: { window: Window }) {
  const panel = useRef<HTMLDivElement>(null);
  const [mode, setMode] = useState<DetectionMode>(shown.mode);
  const [serviceUrl, setServiceUrl] = useState(shown.serviceUrl);
  const [serviceToken, setServiceToken] = useState('');
  const [modelServerUrl, setModelServerUrl] = useState(shown.modelServerUrl);
  const [model, setModel] = useState(shown.model);
  const [apiKey, setApiKey] = useState('');
  const form: DetectionForm = { mode, serviceUrl, serviceToken, modelServerUrl, model, apiKey };

  useModalFocus(panel, 'input:checked', '[data-testid="detection-settings"]', closeDetectionSettings);

  const modeLocked = !!shown.setBy.mode;
  return (
    <div
      data-testid="detection-settings-backdrop"
      class="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/40 p-4 backdrop-blur-[8px]"
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="detection-settings-title"
        data-testid="detection-settings-window"
        class="flex max-h-[calc(100vh-32px)] w-full max-w-xl animate-window-in flex-col overflow-hidden rounded-3xl border border-hairline bg-white text-ink shadow-2xl"
      >
        <WindowTitleBar
          titleId="detection-settings-title"
          title="Image Detection Settings"
          subtitle="Where photos go for a lot's title and description"
          closeTestId="detection-settings-close"
          onClose={closeDetectionSettings}
        />

        <div class="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto px-8 py-6">
          <fieldset class="flex flex-col gap-2" disabled={modeLocked}>
            <legend class="sr-only">Detection</legend>
            {choices.map((choice) => (
              <label
                key={choice.mode}
                class={`flex cursor-pointer items-start gap-3 rounded-2xl border px-4 py-3 transition-colors ${
                  mode === choice.mode ? 'border-black bg-field' : 'border-hairline hover:bg-field/60'
                }`}
              >
                <input
                  type="radio"
                  name="detection-mode"
                  data-testid={`detection-mode-${choice.mode}`}
                  checked={mode === choice.mode}
                  onChange={() => setMode(choice.mode)}
                  class="mt-0.5 size-4 accent-black"
                />
                <span class="flex flex-col">
                  <span class="text-sm font-semibold">{choice.label}</span>
                  <span class="text-xs text-muted">{choice.hint}</span>
                </span>
              </label>
            ))}
            {shown.setBy.mode && (
              <span data-testid="detection-set-by-mode" class="text-xs text-muted">
                {shown.setBy.mode}
              </span>
            )}
          </fieldset>

          {mode === 'service' && (
            <div class="flex flex-col gap-4">
              <Field field="serviceUrl" label="Service address" window={shown}>
                <input
                  type="url"
                  data-testid="detection-service-url"
                  class={input}
                  value={serviceUrl}
                  disabled={!!shown.setBy.serviceUrl}
                  placeholder="https://detect.example.com"
                  onInput={text(setServiceUrl)}
                />
              </Field>
              <Field
                field="serviceToken"
                label="Access token (optional)"
                window={shown}
                note={shown.hasServiceToken ? <StoredSecret what="token" secret="serviceToken" keyring={!shown.keyringProblem} /> : undefined}
              >
                <input
                  type="password"
                  autocomplete="off"
                  data-testid="detection-service-token"
                  class={input}
                  value={serviceToken}
                  disabled={!!shown.setBy.serviceToken}
                  onInput={text(setServiceToken)}
                />
              </Field>
            </div>
          )}

          {mode === 'modelServer' && (
            <div class="flex flex-col gap-4">
              <Field field="modelServerUrl" label="Base address" window={shown}>
                <input
                  type="url"
                  data-testid="detection-model-server-url"
                  class={input}
                  value={modelServerUrl}
                  placeholder="https://api.example.com/v1 or http://localhost:11434/v1"
                  onInput={text(setModelServerUrl)}
                />
              </Field>
              <Field field="model" label="Model" window={shown}>
                <input
                  type="text"
                  data-testid="detection-model"
                  class={input}
                  value={model}
                  placeholder="qwen2.5vl:7b"
                  onInput={text(setModel)}
                />
              </Field>
              <Field
                field="apiKey"
                label="API key"
                window={shown}
                note={
                  shown.hasApiKey ? <StoredSecret what="key" secret="apiKey" keyring={!shown.keyringProblem} /> : 'Optional for a server on this computer.'
                }
              >
                <input
                  type="password"
                  autocomplete="off"
                  data-testid="detection-api-key"
                  class={input}
                  value={apiKey}
                  onInput={text(setApiKey)}
                />
              </Field>
            </div>
          )}

          {shown.keyringProblem && (
            <p data-testid="detection-keyring-problem" class="rounded-2xl border border-amber-200 bg-amber-50 p-3 text-xs text-amber-900">
              {shown.keyringProblem}
            </p>
          )}
          {shown.errors.general && (
            <p data-testid="detection-error-general" role="alert" class="text-xs font-medium text-red-700">
              {shown.errors.general}
            </p>
          )}
          {(shown.testing || shown.test) && (
            <p
              data-testid="detection-test-result"
              data-connected={shown.test?.connected ?? ''}
              aria-live="polite"
              class={`flex items-center gap-2 rounded-2xl px-3 py-2 text-sm font-medium ${
                shown.testing
                  ? 'bg-field text-muted'
                  : shown.test?.connected
                    ? 'bg-emerald-50 text-emerald-800'
                    : 'bg-red-50 text-red-700'
              }`}
            >
              {shown.testing && <SpinnerIcon size={14} class="shrink-0 animate-spin" />}
              {shown.testing ? 'Testing...' : shown.test?.message}
            </p>
          )}
        </div>

        <div class="flex shrink-0 flex-wrap items-center justify-end gap-3 border-t border-hairline px-8 py-4">
          {shown.askSessionOnly || shown.keyringWait ? (
            <>
              {/* Said here, beside the question, wherever the form is scrolled. */}
              {shown.askSessionOnly ? (
                <p data-testid="detection-session-question" class="basis-full text-xs text-amber-900">
                  {shown.keyringProblem} It is forgotten when Gavelry closes.
                </p>
              ) : (
                <p
                  data-testid="detection-keyring-wait"
                  aria-live="polite"
                  class="flex basis-full items-start gap-2 text-xs text-amber-900"
                >
                  <SpinnerIcon size={14} class="mt-px shrink-0 animate-spin" />
                  {shown.keyringWait}
                </p>
              )}
              <button
                type="button"
                data-testid="detection-session-cancel"
                onClick={closeDetectionSettings}
                class={`${button} ml-auto border border-hairline hover:bg-field`}
              >
                Cancel
              </button>
              <button
                type="button"
                data-testid="detection-session-only"
                onClick={() => saveDetectionSettings(form, true)}
                class={`${button} bg-black text-white hover:bg-black/90`}
              >
                Keep for This Session Only
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                data-testid="detection-test"
                disabled={mode === 'off' || shown.testing || shown.saving}
                onClick={() => testDetectionConnection(form)}
                class={`${button} mr-auto border border-hairline enabled:hover:bg-field`}
              >
                Test Connection
              </button>
              <button
                type="button"
                data-testid="detection-cancel"
                onClick={closeDetectionSettings}
                class={`${button} border border-hairline hover:bg-field`}
              >
                Cancel
              </button>
              <button
                type="button"
                data-testid="detection-save"
                disabled={shown.saving}
                onClick={() => saveDetectionSettings(form, false)}
                class={`${button} bg-black text-white enabled:hover:bg-black/90`}
              >
                {shown.saving && <SpinnerIcon size={14} class="shrink-0 animate-spin" />}
                {shown.saving ? 'Saving...' : 'Save'}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
