import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

type Props = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> & {
  /** Tooltip and accessible name. */
  label: string;
  /** Tinted with accent-2 while true. */
  active?: boolean;
  /** A small accent-2 dot in the top-right corner. */
  dot?: boolean;
  icon: ReactNode;
  ref?: Ref<HTMLButtonElement>;
};

/** A title-bar or footer button that is only an icon. */
export function IconButton({ label, active = false, dot = false, icon, className, ...rest }: Props) {
  return (
    <button
      type="button"
      data-tooltip={label}
      aria-label={label}
      className={["icon-button", active ? "is-active" : "", className ?? ""].filter(Boolean).join(" ")}
      {...rest}
    >
      {icon}
      {dot && <span className="icon-button-dot" aria-hidden="true" />}
    </button>
  );
}
