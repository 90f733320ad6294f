import { forwardRef, type ButtonHTMLAttributes, type CSSProperties } from 'react';
import { defaultDisabledOpacity, primaryButtonStyle, secondaryButtonStyle } from './theme';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  // Opacity while disabled: 0.6 by default, 0.5 on the sign-in and Account screens, 1 where a
  // disabled button keeps its look.
  disabledOpacity?: number;
}

function look(base: CSSProperties, disabled: boolean | undefined, opacity: number): CSSProperties {
  return disabled ? { ...base, opacity, cursor: 'default' } : base;
}

// Buttons default to type "button" so that none submits a form by accident; a form's submit
// button says type="submit". The ref reaches the button itself (for giving the focus back).
export const PrimaryButton = forwardRef<HTMLButtonElement, ButtonProps>(function PrimaryButton(
  { disabledOpacity = defaultDisabledOpacity, style, type = 'button', ...rest },
  ref,
) {
  return <button ref={ref} type={type} {...rest} style={{ ...look(primaryButtonStyle, rest.disabled, disabledOpacity), ...style }} />;
});

export const SecondaryButton = forwardRef<HTMLButtonElement, ButtonProps>(function SecondaryButton(
  { disabledOpacity = defaultDisabledOpacity, style, type = 'button', ...rest },
  ref,
) {
  return <button ref={ref} type={type} {...rest} style={{ ...look(secondaryButtonStyle, rest.disabled, disabledOpacity), ...style }} />;
});
