// A fault while drawing one screen takes only that screen's place: the menu, the banner and the
// other screens keep working, and choosing the screen again builds it afresh (AppShell keys it).
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorMessage } from '../shared/errorText';
import { ErrorBox } from '../ui/ErrorBox';
import { PageColumn } from '../ui/ScreenFrame';
import { captionStyle, titleGap } from '../ui/theme';

interface Props {
  children: ReactNode;
  onFault: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ScreenBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('screen failed:', error, info.componentStack);
    this.props.onFault();
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <PageColumn>
        <ErrorBox style={{ marginTop: titleGap }}>
          This screen could not be shown: {errorMessage(this.state.error)}
        </ErrorBox>
        <p style={captionStyle}>Choose it again from the menu to start it afresh.</p>
      </PageColumn>
    );
  }
}
