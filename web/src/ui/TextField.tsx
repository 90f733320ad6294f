import type { InputHTMLAttributes } from 'react';
import { compactTextFieldStyle, textFieldStyle } from './theme';

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  // 36 px high with 14 px text: the Watched Folders, Queue and Settings screens.
  compact?: boolean;
}

export function TextField({ compact = false, style, ...rest }: TextFieldProps) {
  return <input {...rest} style={{ ...(compact ? compactTextFieldStyle : textFieldStyle), ...style }} />;
}
