import type { SelectHTMLAttributes } from 'react';
import { colors, palette } from '../../ui/theme';

export interface SelectOption<V extends string> {
  value: V;
  label: string;
}

export interface SelectFieldProps<V extends string>
  extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'value' | 'onChange'> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
}

export function SelectField<V extends string>({ value, options, onChange, style, ...rest }: SelectFieldProps<V>) {
  return (
    <select
      {...rest}
      value={value}
      onChange={(event) => {
        const chosen = options.find((option) => option.value === event.target.value);
        if (chosen) onChange(chosen.value);
      }}
      style={{
        border: `1px solid ${colors.border}`,
        borderRadius: 8,
        // A select does not take the page's face by itself (Chromium draws it in its own).
        fontFamily: 'inherit',
        fontSize: 14,
        background: palette.white,
        height: 36,
        padding: '0 8px',
        ...style,
      }}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
