import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { PageHeader } from "../../components/PageHeader";
import { StaggeredReveal } from "../../components/StaggeredReveal";
import "./personalization.css";

type Props = { icon: LucideIcon; title: string; description: ReactNode; children?: ReactNode };

/** The frame of the three personalization views: header, then the view's content. */
export function PersonalizationPage({ icon, title, description, children }: Props) {
  return (
    <div className="personalization-page">
      <StaggeredReveal index={0}>
        <PageHeader icon={icon} title={title} sub={description} />
      </StaggeredReveal>
      <StaggeredReveal index={1} className="personalization-content">
        {children}
      </StaggeredReveal>
    </div>
  );
}
