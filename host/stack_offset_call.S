# int CallWithStackOffset(int (*process)(void*, void*), void* filter, void* frame, unsigned offset)
#
# Calls process(filter, frame) with the stack pointer `offset` bytes below a
# 16-byte boundary at the call, as a 32-bit Windows host may: the platform
# promises a callee only 4-byte alignment.
	.text
	.globl	_CallWithStackOffset
_CallWithStackOffset:
	pushl	%ebp
	movl	%esp, %ebp
	movl	8(%ebp), %eax
	movl	20(%ebp), %ecx
	andl	$-16, %esp
	subl	$16, %esp
	subl	%ecx, %esp
	movl	12(%ebp), %edx
	movl	%edx, (%esp)
	movl	16(%ebp), %edx
	movl	%edx, 4(%esp)
	call	*%eax
	movl	%ebp, %esp
	popl	%ebp
	ret
