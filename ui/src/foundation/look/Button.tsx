import type { MouseEventHandler, ReactNode } from "react";

export interface ButtonProps {
  variant?: "primary" | "secondary" | "danger";
  disabled?: boolean;
  // Disables the button and shows "Loading..." instead of its content.
  loading?: boolean;
  type?: "button" | "submit" | "reset";
  className?: string;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  children?: ReactNode;
}

export function Button({
  variant = "primary",
  disabled = false,
  loading = false,
  type = "button",
  className,
  onClick,
  children,
}: ButtonProps) {
  const classes = ["qm-button", `qm-button--${variant}`, className].filter(Boolean).join(" ");
  return (
    <button type={type} className={classes} disabled={disabled || loading} onClick={onClick} aria-busy={loading}>
      {loading ? "Loading..." : children}
    </button>
  );
}
