// Keeps a drawing fault from taking the page down: the polling lives above this boundary, and a
// new state (another notice, the next capture) draws again.
import { Component, type ReactNode } from "react";

type Props = { resetKey: string; children?: ReactNode };
type State = { failed: boolean; key: string };

export class ContentBoundary extends Component<Props, State> {
  override state: State = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey === state.key ? null : { failed: false, key: props.resetKey };
  }

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  override render() {
    return this.state.failed ? null : this.props.children;
  }
}
