import { useId, type KeyboardEventHandler } from "react";
import { ErrorLine } from "./ErrorLine";

export interface TextFieldProps {
  label?: string;
  required?: boolean;
  type?: string;
  value: string;
  placeholder?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  autoComplete?: string;
  error?: string | null;
  onChange(text: string): void;
  onKeyDown?: KeyboardEventHandler<HTMLInputElement>;
}

export function TextField({
  label,
  required = false,
  type = "text",
  value,
  placeholder,
  disabled,
  autoFocus,
  autoComplete,
  error,
  onChange,
  onKeyDown,
}: TextFieldProps) {
  const inputId = useId();
  const errorId = useId();
  return (
    <div className="qm-field">
      {label && (
        <label className="qm-field__label" htmlFor={inputId}>
          {label}
          {required && (
            <span className="qm-field__required" aria-hidden="true">
              *
            </span>
          )}
        </label>
      )}
      <input
        id={inputId}
        className="qm-field__input"
        type={type}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        autoFocus={autoFocus}
        autoComplete={autoComplete}
        required={required}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <ErrorLine error={error} id={errorId} />
    </div>
  );
}
